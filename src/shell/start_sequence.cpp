#include "shell/start_sequence.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace tarnovek::shell {
namespace {

int write_fatal(const StartSteps& steps, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (steps.note_fatal) steps.note_fatal(line);
  return kFatalStartExitCode;
}

}  // namespace

int run_start_sequence(const StartSteps& steps) {
  const auto fatal = [&steps](const std::string& line) { return write_fatal(steps, line); };
  const auto start_error = [&fatal](const std::string& description) {
    return fatal("error while running TARNOVEK launcher: " + description);
  };
  auto builder = steps.make_builder();
  if (!builder) return start_error(builder.error());
  builder->register_command_handler(steps.command_handler);

  // The context is built on a thread of its own with a known stack; nothing of it may leave
  // that thread as an exception, so a failure comes back as text.
  std::optional<AppContext> context;
  std::optional<std::string> panic;
  auto started = steps.run_on_thread(kContextThreadStack, kContextThreadName, [&] {
    try {
      context.emplace(steps.generate_context());
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown exception";
    }
  });
  if (!started) return fatal("unable to create thread with 8MiB stack: " + started.error());
  if (panic || !context) {
    return fatal("the generated application context panicked while being created: " +
                 panic.value_or("no context"));
  }

  auto shell = steps.build_shell(std::move(*builder), std::move(*context));
  if (!shell) return start_error(shell.error());
  return (*shell)->run();
}

}  // namespace tarnovek::shell
