#include "install/game_dir_lock.h"

#include <algorithm>
#include <functional>

#include "delivery/staging/staging_steps.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"

namespace tarnovek::install {
namespace {

// A folder removed under the lock again on every attempt is given up on.
constexpr int kMostLockAttempts = 16;

void remove_empty(const std::vector<std::string>& folders_innermost_first) {
  for (const std::string& folder : folders_innermost_first) {
    if (!platform::remove_empty_folder(folder)) return;
  }
}

}  // namespace

Result<std::optional<GameDirLock>> GameDirLock::take(const std::string& game_dir) {
  if (game_dir.empty()) {
    auto lock = platform::FolderLock::try_take(platform::nearest_existing_folder(game_dir));
    if (!lock) return fail(lock.error());
    if (!*lock) return std::optional<GameDirLock>();
    return std::optional<GameDirLock>(GameDirLock(std::move(**lock), {}));
  }
  // Every folder this call made, innermost first: all of them are a path's ancestors, so the
  // longer name is the inner folder.
  std::vector<std::string> made;
  for (int attempt = 0; attempt < kMostLockAttempts; ++attempt) {
    for (std::string& folder : missing_folders_innermost_first(game_dir)) {
      if (std::ranges::find(made, folder) == made.end()) made.push_back(std::move(folder));
    }
    std::ranges::sort(made, std::ranges::greater{}, &std::string::size);
    if (auto created = platform::create_folders(game_dir); !created) {
      remove_empty(made);
      return fail(created.error());
    }
    auto lock = platform::FolderLock::try_take(game_dir);
    if (!lock || !*lock) {
      // Another launcher made the same folders at the same moment: they are its to remove.
      if (!lock) remove_empty(made);
      if (!lock) return fail(lock.error());
      return std::optional<GameDirLock>();
    }
    // The holder before may have removed the folder (empty after its install failed) between
    // this call's opening of it and its locking: then the lock is on a folder that no longer
    // lies at the path, and another launcher may hold the one that does. Its holders are the
    // only ones that remove the game directory, so a lock on the folder at the path keeps it.
    auto here = (*lock)->is_at(game_dir);
    if (!here) {
      remove_empty(made);
      return fail(here.error());
    }
    if (*here) return std::optional<GameDirLock>(GameDirLock(std::move(**lock), std::move(made)));
  }
  return fail("the game directory " + game_dir +
              " was removed again and again while it was being locked");
}

GameDirLock::~GameDirLock() {
  // Only empty folders go: an install that succeeded, or one that kept what it fetched, leaves
  // its files and so its folders.
  remove_empty(made_innermost_first_);
}

}  // namespace tarnovek::install
