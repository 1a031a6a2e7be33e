// The game directory and the installed client version ("version.txt" in it).
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::install {

inline constexpr const char* kVersionFileName = "version.txt";
inline constexpr const char* kNoInstalledVersion = "0.0.0";

// The folder "game" beside the launcher's executable. Creates nothing, checks nothing.
// Failure: the system's error text, or "cannot resolve launcher directory".
Result<std::string> default_game_dir();

// The text of "version.txt" in `game_dir` with Unicode white space at both ends removed;
// "0.0.0" when the file cannot be opened or read or is not valid UTF-8.
std::string get_local_version(const std::string& game_dir);

}  // namespace tarnovek::install
