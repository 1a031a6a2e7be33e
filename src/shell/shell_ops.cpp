/*
 * Matches names exactly; any other name gives nullopt, so the caller can try it as a command.
 */
#include "shell/shell_ops.h"

namespace tarnovek::shell {

std::optional<ShellOp> shell_op(std::string_view name) {
  if (name == kPauseInstallOp) return ShellOp::pause_install;
  if (name == kNextPageEventsOp) return ShellOp::next_page_events;
  return std::nullopt;
}

}  // namespace tarnovek::shell
