// The shell's own operations besides the window's: the page's side of the install's events
// and its pause request. Like the window operations they are answered on the event loop and
// never wait behind a running command. Their names hold a colon, which no command name can.
#pragma once

#include <optional>
#include <string_view>

namespace tarnovek::shell {

enum class ShellOp {
  // Asks the running install to pause (Cancel): sets the request that the install polls.
  pause_install,
  // The page's wait for its next events: answered with the events posted since the last
  // answer, as soon as there is at least one.
  next_page_events,
};

inline constexpr std::string_view kPauseInstallOp = "install:pause";
inline constexpr std::string_view kNextPageEventsOp = "page:next_events";

std::optional<ShellOp> shell_op(std::string_view name);

}  // namespace tarnovek::shell
