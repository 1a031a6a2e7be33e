// End-to-end install benchmark program: the launcher's own download_and_install, from an
// address to an unpacked game directory and its version file, exactly as the command runs it.
//
//   install_bench URL GAME_DIR                      the build's own release policy
//   install_bench --signed KEY URL GAME_DIR VERSION a signed release (manifest required,
//                                                   checked against the minisign key KEY)
//
// With --signed and a game directory already at VERSION, the run is the check of "Check files &
// repair": the installed files are hashed against the manifest, and nothing is fetched when all
// match ("checked N files, M damaged" is printed).
//
// The temporary archive goes where the command puts it (the user's temporary folder: set
// XDG_CACHE_HOME to choose the disk). Prints the seconds; exits 1 with the command's error
// text on failure.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "install/download_and_install.h"

namespace {

class CheckReport final : public tarnovek::install::InstallObserver {
 public:
  void report(const tarnovek::install::InstallProgress&) override {}
  bool stop_requested() const override { return false; }
  void files_checked(std::uint64_t files, std::uint64_t damaged) override {
    std::printf("checked %llu files, %llu damaged\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(damaged));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool signed_release = argc == 6 && std::strcmp(argv[1], "--signed") == 0;
  if (argc != 3 && !signed_release) {
    std::fprintf(stderr, "usage: install_bench [--signed KEY] URL GAME_DIR [VERSION]\n");
    return 64;
  }
  auto start = std::chrono::steady_clock::now();
  tarnovek::Status done;
  if (signed_release) {
    CheckReport observer;
    const tarnovek::install::ReleaseTrust trust{argv[2], true};
    done = tarnovek::install::download_and_install(argv[3], argv[4], argv[5], observer, trust);
  } else {
    done = tarnovek::install::download_and_install(argv[1], argv[2], "bench");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::printf("install %.3f s\n", seconds);
  return 0;
}
