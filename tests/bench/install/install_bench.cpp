// End-to-end install benchmark program: the launcher's own download_and_install, from an
// address to an unpacked game directory and its version file, exactly as the command runs it.
//
//   install_bench URL GAME_DIR                      the build's own release policy
//   install_bench --signed KEY URL GAME_DIR VERSION a signed release (manifest required,
//                                                   checked against the minisign key KEY)
//
// `--connections N` first (1 to 8) sets the connections of an install by byte ranges
// (DownloadOptions::range_connections) instead of the build's TARNOVEK_RANGE_CONNECTIONS.
//
// With --signed and a game directory already at VERSION, the run is the check of "Check files &
// repair": the installed files are hashed against the manifest, and nothing is fetched when all
// match ("checked N files, M damaged" is printed).
//
// The temporary archive goes where the command puts it (the user's temporary folder: set
// XDG_CACHE_HOME on Linux, TMP on Windows to choose the disk). Prints the seconds; exits 1 with
// the command's error text on failure.
//
// Windows (cross-built with the windows preset): `wine64 install_bench.exe URL GAME_DIR` runs an
// install through the Win32 file layer by hand.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "install/download_and_install.h"

#ifdef _WIN32
#include "platform/wide_text_win.h"
#endif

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

// `args` without the program's name, in UTF-8.
int run(std::vector<std::string> args) {
  tarnovek::install::DownloadOptions options;
  if (args.size() >= 2 && args[0] == "--connections") {
    const std::string& n = args[1];
    if (n.size() != 1 || n[0] < '1' || n[0] > '8') {
      std::fprintf(stderr, "install_bench: --connections takes 1 to 8, not \"%s\"\n", n.c_str());
      return 64;
    }
    options.range_connections = static_cast<unsigned>(n[0] - '0');
    args.erase(args.begin(), args.begin() + 2);
  }
  const bool signed_release = args.size() == 5 && args[0] == "--signed";
  if (args.size() != 2 && !signed_release) {
    std::fprintf(stderr,
                 "usage: install_bench [--connections N] [--signed KEY] URL GAME_DIR [VERSION]\n");
    return 64;
  }
  auto start = std::chrono::steady_clock::now();
  tarnovek::Status done;
  CheckReport observer;
  if (signed_release) {
    const tarnovek::install::ReleaseTrust trust{args[1], true};
    done = tarnovek::install::download_and_install(args[2], args[3], args[4], observer, trust,
                                                   options);
  } else {
    done = tarnovek::install::download_and_install(args[0], args[1], "bench", observer, options);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::printf("install %.3f s\n", seconds);
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tarnovek::platform::to_utf8(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
