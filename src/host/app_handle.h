// What a running command may ask of the application that hosts it: to end the launcher, to
// tell the page how a long command is going, and whether the page asked to stop it. The
// window shell implements it; commands receive it from the calling window, never from the
// page's arguments. Lives below the commands so that no floor under the shell includes a
// shell header.
#pragma once

#include <string_view>

namespace tarnovek::host {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Posts an exit request with `code` to the event loop; the loop ends the application once
  // the running command has answered. False when the loop no longer takes messages.
  virtual bool request_exit(int code) = 0;

  // Runs the shell's clean-up at once and ends the process with `code`.
  [[noreturn]] virtual void exit_now(int code) = 0;

  // Pushes an event named `name` with a JSON object `detail` to the embedded page, and to
  // nothing else. Callable from the command worker; the shell hands it to its event loop.
  // A shell without a page drops it.
  virtual void post_page_event(std::string_view name, std::string_view detail_json) {
    (void)name;
    (void)detail_json;
  }

  // True once the page has asked to stop the running long command (Cancel). The shell clears
  // the request when the next command starts.
  virtual bool stop_requested() const { return false; }
};

}  // namespace tarnovek::host
