// End-to-end install benchmark program: the launcher's own download_and_install, from an
// address to an unpacked game directory and its version file, exactly as the command runs it.
//
//   install_bench URL GAME_DIR
//
// The temporary archive goes where the command puts it (the user's temporary folder: set
// XDG_RUNTIME_DIR to choose the disk). Prints the seconds; exits 1 with the command's error
// text on failure.
#include <chrono>
#include <cstdio>

#include "install/download_and_install.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_bench URL GAME_DIR\n");
    return 64;
  }
  auto start = std::chrono::steady_clock::now();
  auto done = tarnovek::install::download_and_install(argv[1], argv[2], "bench");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::printf("install %.3f s\n", seconds);
  return 0;
}
