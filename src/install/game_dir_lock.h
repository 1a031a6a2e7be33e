// One install at a time in a game directory, across launchers (of this user and of others): the
// lock is held on the game directory itself, made first when it is missing, so every launcher
// locks the same folder whether or not another one made it before it. Locking the nearest folder
// that exists instead would let a second launcher lock the game directory that the first one
// had just made inside the folder it holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/result.h"

namespace tarnovek::install {

class GameDirLock {
 public:
  // Makes `game_dir` with its missing parents ("" is the working directory) and takes the lock
  // on it without waiting: on the folder found at the path once the lock is held (a folder that
  // its last holder removed meanwhile is made and locked again). Nothing when another install
  // holds it. Failure: the system's error text.
  static Result<std::optional<GameDirLock>> take(const std::string& game_dir);

  GameDirLock(GameDirLock&&) noexcept = default;
  GameDirLock& operator=(GameDirLock&&) noexcept = delete;
  GameDirLock(const GameDirLock&) = delete;
  GameDirLock& operator=(const GameDirLock&) = delete;
  // Removes the folders that take() made and that are empty again (an install that failed
  // leaves nothing behind), then lets go of the lock. A launcher that opened the folder just
  // before finds, once it holds the lock, that its folder is gone, and begins again.
  ~GameDirLock();

 private:
  GameDirLock(platform::FolderLock lock, std::vector<std::string> made_innermost_first)
      : lock_(std::move(lock)), made_innermost_first_(std::move(made_innermost_first)) {}

  platform::FolderLock lock_;
  std::vector<std::string> made_innermost_first_;
};

}  // namespace tarnovek::install
