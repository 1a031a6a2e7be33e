#include "install/game_dir_lock.h"

#include "delivery/staging/staging_steps.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"

namespace tarnovek::install {
namespace {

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
  std::vector<std::string> made = missing_folders_innermost_first(game_dir);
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
  return std::optional<GameDirLock>(GameDirLock(std::move(**lock), std::move(made)));
}

GameDirLock::~GameDirLock() {
  // Only empty folders go: an install that succeeded, or one that kept what it fetched, leaves
  // its files and so its folders.
  remove_empty(made_innermost_first_);
}

}  // namespace tarnovek::install
