// Starting the game: the executable in the game directory, checked, started and let go.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::process {

// Called between the signature test and the start with the executable's path; tests put
// another file in the checked one's place here.
using AfterCheck = std::function<void(const std::string& path)>;

// Joins `exe` to `game_dir`, requires something to exist there ("Game executable not found:
// <path>"), requires the publisher's signature ("failed to start game: signature test failed:
// …"), then starts it with exactly [path, "-launcherKey=<launcher_key>", "-acpid=<our pid>"] in
// `game_dir` as received ("failed to start game: <system's error text>" when that fails).
// The file is held open from the signature test to the start, and what starts is the file
// that was checked, never one put at the path meanwhile (see InputFile::open_program).
// Answers the new process's id; keeps nothing of it.
Result<std::uint32_t> launch_game(const std::string& game_dir, const std::string& exe,
                                  std::string_view launcher_key, std::string_view publisher_key,
                                  const AfterCheck& after_check = {});

}  // namespace tarnovek::process
