// From the start of the process to the running event loop, and the exit code of every way in
// which a start can fail.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/result.h"
#include "shell/window_shell.h"

namespace tarnovek::shell {

inline constexpr int kFatalStartExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// Linux keeps 15 bytes of a thread's name.
inline constexpr std::string_view kContextThreadName = "generated ctx";

// The steps, replaceable so that each failure can be caused in a test.
struct StartSteps {
  std::function<Result<ShellBuilder>()> make_builder;
  CommandHandler command_handler;
  std::function<AppContext()> generate_context;
  std::function<Status(std::size_t, std::string_view, const std::function<void()>&)> run_on_thread;
  std::function<Result<std::unique_ptr<WindowShell>>(ShellBuilder, AppContext)> build_shell;
  // Hears the line of a fatal start error as well (the launcher's log); empty: nobody.
  std::function<void(std::string_view)> note_fatal;
};

// The real steps: the shell's builder, the command table, the generated context, a thread of
// the platform layer and this platform's window shell.
StartSteps default_start_steps();

// Runs the start sequence and then the event loop; answers the process's exit code. Fatal
// start errors write one line to the standard error stream (and to `note_fatal`) and answer
// 101.
int run_start_sequence(const StartSteps& steps);

}  // namespace tarnovek::shell
