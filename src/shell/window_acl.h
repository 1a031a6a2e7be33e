// The page's built-in window operations and the table that grants them. Operation names live
// in their own namespace ("window:<op>"), which no command name can take since command names
// are lower case letters and underscores only.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::shell {

inline constexpr std::string_view kWindowOpPrefix = "window:";

enum class WindowOp {
  // Changes the page may make to its window.
  minimize,
  unminimize,
  close,
  hide,
  show,
  set_focus,
  start_dragging,
  internal_toggle_maximize,
  // Read-only queries.
  is_visible,
  is_minimized,
  is_maximized,
  is_focused,
  is_decorated,
  is_resizable,
  title,
  inner_size,
  outer_size,
  scale_factor,
};

// True when `name` is in the window operations' namespace (and so never reaches the command
// handler).
bool is_window_op_name(std::string_view name);

// The granted operation `name` ("window:<op>") names; every other name in the namespace, among
// them window:set_title, window:maximize or window:set_size, is refused with
// "Command {name} not allowed by ACL", the name exactly as sent.
Result<WindowOp> granted_window_op(std::string_view name);

std::string acl_refusal_text(std::string_view name);

}  // namespace tarnovek::shell
