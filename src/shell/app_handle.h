// What a command may ask of the running application: to end it. The window shell implements
// it; commands receive it from the calling window, never from the page's arguments.
#pragma once

namespace tarnovek::shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Posts an exit request with `code` to the event loop; the loop ends the application once
  // the running command has answered. False when the loop no longer takes messages.
  virtual bool request_exit(int code) = 0;

  // Runs the shell's clean-up at once and ends the process with `code`.
  [[noreturn]] virtual void exit_now(int code) = 0;
};

}  // namespace tarnovek::shell
