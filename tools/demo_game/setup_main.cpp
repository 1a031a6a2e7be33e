// Stand-in for the launcher installer, published as TARNOVEK-Launcher-Setup.exe: records that
// it ran (one line in a log file) and shows a notice. It installs nothing.
//
// The log is $TARNOVEK_DEMO_RECORD when set (the end-to-end tests point it into their own
// folder), otherwise $XDG_STATE_HOME/tarnovek-demo/installer-runs.log
// (~/.local/state when XDG_STATE_HOME is unset).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "demo_window.h"

namespace {

std::filesystem::path record_file() {
  if (const char* record = std::getenv("TARNOVEK_DEMO_RECORD"); record && *record) return record;
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return state / "tarnovek-demo" / "installer-runs.log";
}

bool record_run(const std::filesystem::path& file, int argc) {
  if (file.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::app);
  if (!out) return false;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = "";
  if (gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
  out << stamp << " pid=" << getpid() << " args=" << (argc - 1)
      << " folder=" << tarnovek::demo::executable_folder() << '\n';
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const auto file = record_file();
  const bool recorded = record_run(file, argc);
  std::printf("TARNOVEK-Launcher-Setup.exe (demo) started with %d argument(s)%s%s\n", argc - 1,
              recorded ? "; recorded in " : "; could not record the run",
              recorded ? file.c_str() : "");
  std::fflush(stdout);

  tarnovek::demo::WindowText text{"TARNOVEK Launcher Setup (demo)", {}};
  text.lines.push_back(
      "This program stands in for the installer of a newer launcher. The launcher downloaded "
      "it, checked its signature, started it and ended.");
  text.lines.push_back("Nothing is installed by this demo.");
  text.lines.push_back("Started from: " + tarnovek::demo::executable_folder());
  return tarnovek::demo::run_window(argc, argv, text);
}
