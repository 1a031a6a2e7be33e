// Where an archive entry's safe relative name lands on this system.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::install {

// Joins an entry's safe relative name to the game directory. Both "/" and "\" separate the
// parts of an entry name; on systems whose only separator is "/" the backslashes become
// slashes, so the file system sees the same parts that the safety check of the name saw.
std::string entry_target(std::string_view game_dir, std::string_view relative_name);

}  // namespace tarnovek::install
