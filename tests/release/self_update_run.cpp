// Runs the launcher's self-update command once, as the page's banner button does, with the
// publisher built into the launcher: "self_update_run.exe URL". Prints "started" and ends
// with 0 when the command started the installer and asked the launcher to end, or prints the
// command's error text and ends with 1.
#include <cstdio>
#include <cstdlib>

#include "install/self_update.h"
#include "platform/wide_text_win.h"

namespace {

class ExitRecorder : public tarnovek::host::AppHandle {
 public:
  bool request_exit(int code) override {
    requested = code;
    return true;
  }
  [[noreturn]] void exit_now(int code) override { std::exit(code); }
  int requested = -1;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: self_update_run.exe URL\n", stderr);
    return 2;
  }
  ExitRecorder app;
  auto updated = tarnovek::install::self_update(app, tarnovek::platform::to_utf8(argv[1]),
                                                tarnovek::install::built_in_publisher());
  if (!updated) {
    std::printf("%s\n", updated.error().c_str());
    return 1;
  }
  std::printf("started, exit requested with code %d\n", app.requested);
  return 0;
}
