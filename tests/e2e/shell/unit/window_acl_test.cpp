/*
 * Checks which window operations the page may call. granted_window_op maps a listed name to its
 * operation and answers any other name with an error that quotes it, while is_window_op_name only
 * tells whether a name belongs to the window namespace.
 */
#include "shell/window_acl.h"

#include <gtest/gtest.h>

namespace tarnovek::shell {
namespace {

TEST(WindowAcl, GrantsExactlyTheTable) {
  // Name and operation are compared as pairs, so two swapped entries would fail even though both
  // names are granted.
  const struct {
    const char* name;
    WindowOp op;
  } granted[] = {
      {"window:minimize", WindowOp::minimize},
      {"window:unminimize", WindowOp::unminimize},
      {"window:close", WindowOp::close},
      {"window:hide", WindowOp::hide},
      {"window:show", WindowOp::show},
      {"window:set_focus", WindowOp::set_focus},
      {"window:start_dragging", WindowOp::start_dragging},
      {"window:internal_toggle_maximize", WindowOp::internal_toggle_maximize},
      {"window:is_visible", WindowOp::is_visible},
      {"window:is_minimized", WindowOp::is_minimized},
      {"window:title", WindowOp::title},
      {"window:inner_size", WindowOp::inner_size},
      {"window:scale_factor", WindowOp::scale_factor},
  };
  for (const auto& row : granted) {
    SCOPED_TRACE(row.name);
    auto op = granted_window_op(row.name);
    ASSERT_TRUE(op.has_value());
    EXPECT_EQ(*op, row.op);
  }
}

TEST(WindowAcl, RefusesEverythingElseWithTheNameAsSent) {
  // Besides real but ungranted operations, these cover a capital letter, a trailing space, an
  // empty operation, an extra segment and another prefix.
  for (const char* name : {"window:set_title", "window:set_size", "window:maximize",
                           "window:set_position", "window:set_decorations", "window:set_resizable",
                           "window:set_always_on_top", "window:create", "window:Minimize",
                           "window:minimize ", "window:", "window:close:x", "webview:create"}) {
    SCOPED_TRACE(name);
    auto op = granted_window_op(name);
    ASSERT_FALSE(op.has_value());
    EXPECT_EQ(op.error(), std::string("Command ") + name + " not allowed by ACL");
  }
}

TEST(WindowAcl, NamespaceNeverHoldsACommandName) {
  // Belonging to the namespace is not a grant: this name is in no table. A bare "window" without
  // the colon is outside it.
  EXPECT_TRUE(is_window_op_name("window:anything"));
  for (const char* name : {"default_game_dir", "exit_app", "window", "Window:minimize", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_window_op_name(name));
  }
}

}  // namespace
}  // namespace tarnovek::shell
