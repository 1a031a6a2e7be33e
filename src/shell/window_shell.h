// The window shell as the start sequence sees it: a builder with the shell's defaults, one
// command handler, and a built application that runs its event loop. Each platform provides
// build_window_shell (shell/gtk on Linux); nothing here names a toolkit type.
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/command_queue.h"

namespace tarnovek::shell {

class ShellBuilder {
 public:
  // The shell's defaults, among them a fresh random key for this run. Failure: the random
  // source's error text.
  static Result<ShellBuilder> with_defaults();

  void register_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

  const std::string& run_key() const { return run_key_; }
  const CommandHandler& command_handler() const { return handler_; }

 private:
  explicit ShellBuilder(std::string run_key) : run_key_(std::move(run_key)) {}

  std::string run_key_;
  CommandHandler handler_;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Runs the event loop on the calling thread until an exit request or the close of the main
  // window, cleans up and answers the exit code.
  virtual int run() = 0;
};

// Creates the main window from the context, its web view with the page-side bridge and loads
// the embedded page. Failure: a description of what could not be set up (no display, no web
// engine).
Result<std::unique_ptr<WindowShell>> build_window_shell(ShellBuilder builder, AppContext context);

}  // namespace tarnovek::shell
