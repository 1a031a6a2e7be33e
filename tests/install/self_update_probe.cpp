// Runs the launcher's self-update once, for a test that measures the process from outside (its
// peak memory): self_update_probe URL PUBLISHER_KEYS. Prints "ok" or the failure text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/app_handle.h"
#include "install/self_update.h"

namespace {

// The launcher's exit request, taken and answered: the probe ends by itself.
class ProbeApp final : public tarnovek::host::AppHandle {
 public:
  bool request_exit(int) override { return true; }
  [[noreturn]] void exit_now(int code) override { std::_Exit(code); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: self_update_probe URL PUBLISHER_KEYS\n");
    return 2;
  }
  ProbeApp app;
  auto done = tarnovek::install::self_update(app, argv[1], argv[2]);
  std::printf("%s", done ? "ok" : done.error().c_str());
  return 0;
}
