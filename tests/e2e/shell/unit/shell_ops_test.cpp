/*
 * Checks that shell_op matches its names exactly, and that the bridge script contains both names
 * as quoted strings.
 */
#include "shell/shell_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/page_bridge_script.h"

namespace tarnovek::shell {
namespace {

TEST(ShellOps, OnlyTheExactNamesAndTheBridgeScriptSendsThem) {
  EXPECT_EQ(shell_op("install:pause"), ShellOp::pause_install);
  EXPECT_EQ(shell_op("page:next_events"), ShellOp::next_page_events);
  // Near misses: a trailing space, a capital letter, a bare prefix and names of other kinds must
  // all give no operation.
  for (const char* other : {"install:pause ", "Install:pause", "install:resume",
                            "page:", "window:minimize", "download_and_install", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(shell_op(other).has_value());
  }
  // The page reaches both only through the bridge script.
  std::string script = page_bridge_script(std::string(64, 'a'));
  for (std::string_view name : {kPauseInstallOp, kNextPageEventsOp}) {
    EXPECT_NE(script.find("\"" + std::string(name) + "\""), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tarnovek::shell
