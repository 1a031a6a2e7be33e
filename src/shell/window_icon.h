// The main window's icon, drawn in code so that no image file has to travel with the program.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnovek::shell {

struct WindowIcon {
  int width = 0;
  int height = 0;
  // Rows top to bottom, 4 bytes a pixel: red, green, blue, alpha (not premultiplied).
  std::vector<std::uint8_t> rgba;
};

// 32 × 32: a rounded tile with a light "T" on a dark red to amber gradient.
WindowIcon make_window_icon();

}  // namespace tarnovek::shell
