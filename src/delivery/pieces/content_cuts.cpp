#include "delivery/pieces/content_cuts.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/sha256.h"

namespace tarnovek::install {
namespace {

// The mask bits test the top of the hash, whose bits depend on the most bytes.
constexpr std::uint64_t top_bits(unsigned bits) {
  return ((std::uint64_t{1} << bits) - 1) << (64 - bits);
}

// gear[i]: the first 8 bytes, big-endian, of SHA-256("tarnovek gear " + byte i). Derived
// rather than listed, so that the packer and the launcher cannot hold two different tables.
std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> gear{};
  platform::Sha256 sha;
  for (std::size_t i = 0; i < gear.size(); ++i) {
    std::string seed = "tarnovek gear ";
    seed.push_back(static_cast<char>(i));
    sha.update(seed.data(), seed.size());
    // The library's failure is not a case here: a process without SHA-256 cannot check any
    // release, and zero entries would only make poor cuts.
    auto digest = sha.finish();
    std::uint64_t value = 0;
    if (digest) {
      for (std::size_t b = 0; b < 8; ++b) value = (value << 8) | (*digest)[b];
    }
    gear[i] = value;
  }
  return gear;
}

const std::array<std::uint64_t, 256>& gear_table() {
  static const std::array<std::uint64_t, 256> gear = make_gear();
  return gear;
}

}  // namespace

std::size_t next_cut(std::span<const std::uint8_t> bytes, std::uint64_t left, const CutRule& rule) {
  if (left <= rule.min_size) return static_cast<std::size_t>(left);
  const std::size_t end =
      static_cast<std::size_t>(std::min<std::uint64_t>({left, rule.max_size, bytes.size()}));
  const std::size_t normal = std::min(rule.average_size, end);
  const std::uint64_t small_mask = top_bits(rule.strict_bits);
  const std::uint64_t large_mask = top_bits(rule.loose_bits);
  const auto& gear = gear_table();
  std::uint64_t hash = 0;
  std::size_t i = rule.min_size;
  for (; i < normal; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & small_mask) == 0) return i + 1;
  }
  for (; i < end; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & large_mask) == 0) return i + 1;
  }
  return end;
}

}  // namespace tarnovek::install
