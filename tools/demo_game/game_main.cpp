// The demo game client, published as tarnovek_game.exe: shows which client version it belongs
// to (the version file that the launcher wrote beside it) and the arguments it was started
// with, and ends when its window is closed.
#include <cstdio>
#include <string>

#include "demo_window.h"

int main(int argc, char** argv) {
  using tarnovek::demo::WindowText;
  const std::string folder = tarnovek::demo::executable_folder();
  const std::string version =
      tarnovek::demo::read_text_file(folder + "/version.txt", "unknown (no version.txt)");

  WindowText text{"TARNOVEK — demo game client", {}};
  text.lines.push_back("Client version: " + version);
  text.lines.push_back("Started with " + std::to_string(argc > 0 ? argc - 1 : 0) + " argument(s):");
  for (int i = 1; i < argc; ++i) text.lines.push_back("  " + std::string(argv[i]));
  text.lines.push_back("Close this window to end the game; the launcher ends with it.");

  // One line on stdout as well, for whoever started the game from a terminal.
  std::printf("tarnovek_game.exe %s:", version.c_str());
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  std::fflush(stdout);
  return tarnovek::demo::run_window(argc, argv, text);
}
