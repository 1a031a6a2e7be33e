// The real start steps. Kept apart from the sequence itself so that the sequence can be tested
// with steps that fail on purpose.
#include <memory>
#include <string>

#include "commands/command_table.h"
#include "commands/launcher_log.h"
#include "platform/log_folder.h"
#include "platform/thread.h"
#include "shell/start_sequence.h"

namespace tarnovek::shell {
namespace {

// The command table, with every failure written to the log for support.
CommandHandler logged_commands(std::shared_ptr<commands::LauncherLog> log) {
  return [log = std::move(log)](const commands::CommandCall& call, AppHandle& app) {
    auto reply = commands::handle_command(call, app);
    if (!reply) {
      log->command_failed(call, commands::command_not_found_text(call.name));
    } else if (!*reply) {
      log->command_failed(call, reply->error());
    }
    return reply;
  };
}

}  // namespace

StartSteps default_start_steps() {
  // Without a folder for the log the launcher runs the same, unlogged.
  CommandHandler handler = &commands::handle_command;
  std::function<void(std::string_view)> note_fatal;
  if (auto folder = platform::launcher_log_folder()) {
    auto log = std::make_shared<commands::LauncherLog>(*folder);
    log->started();
    handler = logged_commands(log);
    // A launcher that cannot start shows no page; on Windows it has no console either.
    note_fatal = [log](std::string_view line) { log->write("start failed: " + std::string(line)); };
  }
  return StartSteps{
      .make_builder = &ShellBuilder::with_defaults,
      .command_handler = std::move(handler),
      .generate_context = &generate_app_context,
      .run_on_thread = &platform::run_on_new_thread,
      .build_shell = &build_window_shell,
      .note_fatal = std::move(note_fatal),
  };
}

}  // namespace tarnovek::shell
