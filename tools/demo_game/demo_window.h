// Small helpers shared by the demo game and the stand-in installer: a plain GTK window of
// text lines that ends the program when it is closed or when SIGTERM/SIGINT arrives.
#pragma once

#include <string>
#include <vector>

namespace tarnovek::demo {

// Folder of the running executable (from /proc/self/exe); empty when it cannot be read.
std::string executable_folder();

// Whole content of a small text file, or `fallback` when it cannot be read.
std::string read_text_file(const std::string& path, const std::string& fallback);

struct WindowText {
  std::string title;               // window title and heading
  std::vector<std::string> lines;  // shown as plain text (never markup), one label each
};

// Opens the window and runs the GTK loop until the window is closed (its button, the window
// manager) or a SIGTERM/SIGINT arrives. Answers the exit code: 0 on every orderly end, 1 when
// there is no display.
int run_window(int argc, char** argv, const WindowText& text);

}  // namespace tarnovek::demo
