// Starting the game: the executable in the game directory, checked, started and let go.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::process {

// Joins `exe` to `game_dir`, requires something to exist there ("Game executable not found:
// <path>"), requires the publisher's signature ("failed to start game: signature test failed:
// …"), then starts it with exactly [path, "-launcherKey=<launcher_key>", "-acpid=<our pid>"] in
// `game_dir` as received ("failed to start game: <system's error text>" when that fails).
// Answers the new process's id; keeps nothing of it.
Result<std::uint32_t> launch_game(const std::string& game_dir, const std::string& exe,
                                  std::string_view launcher_key, std::string_view publisher_key);

}  // namespace tarnovek::process
