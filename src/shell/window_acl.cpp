/*
 * Looks up a name of the form "window:<op>" in a constant table and gives back its WindowOp, or
 * one fixed refusal text built from the name. The match is exact and case-sensitive, and no state
 * is kept between calls. A new enum value stays refused until it has a row here, and the array's
 * size must grow with it.
 */
#include "shell/window_acl.h"

#include <array>
#include <utility>

namespace tarnovek::shell {
namespace {

// The whole grant: nothing outside this list is run, whatever the page sends.
constexpr std::array<std::pair<std::string_view, WindowOp>, 18> kGranted{{
    {"minimize", WindowOp::minimize},
    {"unminimize", WindowOp::unminimize},
    {"close", WindowOp::close},
    {"hide", WindowOp::hide},
    {"show", WindowOp::show},
    {"set_focus", WindowOp::set_focus},
    {"start_dragging", WindowOp::start_dragging},
    {"internal_toggle_maximize", WindowOp::internal_toggle_maximize},
    {"is_visible", WindowOp::is_visible},
    {"is_minimized", WindowOp::is_minimized},
    {"is_maximized", WindowOp::is_maximized},
    {"is_focused", WindowOp::is_focused},
    {"is_decorated", WindowOp::is_decorated},
    {"is_resizable", WindowOp::is_resizable},
    {"title", WindowOp::title},
    {"inner_size", WindowOp::inner_size},
    {"outer_size", WindowOp::outer_size},
    {"scale_factor", WindowOp::scale_factor},
}};

}  // namespace

bool is_window_op_name(std::string_view name) {
  return name.starts_with(kWindowOpPrefix);
}

Result<WindowOp> granted_window_op(std::string_view name) {
  if (is_window_op_name(name)) {
    // "window:hide" leaves "hide". A bare "window:" leaves an empty text, which matches no row
    // while the array's size equals its row count, since a spare element would have an empty name.
    std::string_view op = name.substr(kWindowOpPrefix.size());
    for (const auto& [granted, value] : kGranted) {
      if (granted == op) return value;
    }
  }
  return fail(acl_refusal_text(name));
}

std::string acl_refusal_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not allowed by ACL");
  return text;
}

}  // namespace tarnovek::shell
