// The application context: everything the window shell needs to build the application, fixed
// when the program is built. It is generated once at start and never changes afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/window_icon.h"

namespace tarnovek::shell {

struct WindowSettings {
  std::string_view label = "main";
  std::string_view title;
  // Logical pixels; the shell multiplies them by the monitor's scale factor.
  int width = 1000;
  int height = 620;
  bool resizable = false;
  bool decorated = false;
  bool centred = true;
  bool visible = true;
  bool focused = true;
  bool zoom_by_keyboard_or_wheel = false;
};

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view app_id;
  std::string_view package_description;
  std::string_view authors;
};

struct AppContext {
  Identity identity;
  WindowSettings main_window;
  std::span<const std::uint8_t> page_brotli;
  WindowIcon icon;
};

// Builds the context from the build settings. Allocates; may throw std::bad_alloc, which the
// start sequence turns into a fatal start error.
AppContext generate_app_context();

}  // namespace tarnovek::shell
