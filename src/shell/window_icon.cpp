/*
 * Paints the icon pixel by pixel into an RGBA buffer. The gradient depends on the row alone, the
 * letter replaces its colour, and the rounded shape goes only into alpha, so colour is written
 * even where a corner is transparent.
 */
#include "shell/window_icon.h"

#include <algorithm>
#include <cmath>

namespace tarnovek::shell {
namespace {

constexpr int kSize = 32;
constexpr double kCornerRadius = 7.0;

// Coverage of pixel (x, y) by a rounded square filling the icon, with one pixel of smooth
// edge so that the corners do not look jagged.
double tile_coverage(int x, int y) {
  const double cx = x + 0.5;
  const double cy = y + 0.5;
  const double inner = kCornerRadius;
  const double outer = kSize - kCornerRadius;
  const double dx = cx < inner ? inner - cx : (cx > outer ? cx - outer : 0.0);
  const double dy = cy < inner ? inner - cy : (cy > outer ? cy - outer : 0.0);
  const double distance = std::sqrt(dx * dx + dy * dy);
  // The distance is zero in the middle. Pixel (0, 0) has dx = dy = 6.5, distance about 9.19, hence
  // alpha 0; pixel (2, 1) has distance about 7.11, hence about 0.39. Straight edges stay opaque:
  // 7.5 - 6.5 = 1.
  return std::clamp(kCornerRadius + 0.5 - distance, 0.0, 1.0);
}

bool in_letter(int x, int y) {
  const bool bar = y >= 7 && y <= 11 && x >= 7 && x <= 24;
  const bool stem = y >= 7 && y <= 25 && x >= 14 && x <= 17;
  return bar || stem;
}

std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

WindowIcon make_window_icon() {
  WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  for (int y = 0; y < kSize; ++y) {
    // Dividing by 31 lets the last row reach t = 1, so the colour runs from (120, 24, 20) to (230,
    // 144, 30).
    const double t = y / (kSize - 1.0);
    for (int x = 0; x < kSize; ++x) {
      const std::size_t at = static_cast<std::size_t>((y * kSize + x) * 4);
      double r = 120 + 110 * t, g = 24 + 120 * t, b = 20 + 10 * t;
      if (in_letter(x, y)) r = g = b = 248;
      icon.rgba[at] = channel(r);
      icon.rgba[at + 1] = channel(g);
      icon.rgba[at + 2] = channel(b);
      icon.rgba[at + 3] = channel(255 * tile_coverage(x, y));
    }
  }
  return icon;
}

}  // namespace tarnovek::shell
