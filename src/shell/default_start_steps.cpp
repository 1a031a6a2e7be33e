// The real start steps. Kept apart from the sequence itself so that the sequence can be tested
// with steps that fail on purpose.
#include "commands/command_table.h"
#include "platform/thread.h"
#include "shell/start_sequence.h"

namespace tarnovek::shell {

StartSteps default_start_steps() {
  return StartSteps{
      .make_builder = &ShellBuilder::with_defaults,
      .command_handler = &commands::handle_command,
      .generate_context = &generate_app_context,
      .run_on_thread = &platform::run_on_new_thread,
      .build_shell = &build_window_shell,
  };
}

}  // namespace tarnovek::shell
