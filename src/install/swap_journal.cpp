/*
 * Moves staged files into a game directory and notes what changed, so that a failed run can be
 * undone. place_file_entry first makes the entry's folders, then moves the file in, with any file
 * already there moved to the backup folder. Undoing reads both notes backwards: put_back_files has
 * to come before remove_made_folders, because a folder still holding a new file is not empty and
 * would stay.
 */
#include "install/swap_journal.h"

#include <ranges>

#include "install/entry_path.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "platform/paths.h"

namespace tarnovek::install {

Status SwapJournal::create_folders(const std::string& folder,
                                   const std::vector<std::string>& candidates) {
  std::vector<std::string> missing;
  for (const std::string& candidate : candidates) {
    // Folders that already exist are not noted, so undoing leaves them alone.
    if (platform::path_kind(candidate) == platform::PathKind::nothing) missing.push_back(candidate);
  }
  // Noted before the attempt: a creation that fails half-way has made some of them.
  made_folders_.insert(made_folders_.end(), missing.begin(), missing.end());
  return platform::create_folders(folder);
}

Status SwapJournal::place_file(const std::string& staged, const std::string& target_as_named) {
  const std::string target = platform::spelling_on_disk(target_as_named);
  if (platform::path_kind(target) != platform::PathKind::nothing) {
    if (auto writable = platform::check_writable(target); !writable) return writable;
    std::string backup = platform::path_join(backup_folder_, std::to_string(backups_++));
    if (auto kept = platform::move_file(target, backup); !kept) return kept;
    // Noted before the staged file moves in: if that move fails, put_back_files can still bring
    // the old file back.
    placed_.push_back({target, std::move(backup)});
    return platform::move_file(staged, target);
  }
  if (auto moved = platform::move_file(staged, target); !moved) return moved;
  // An empty backup means the target was new, so undoing deletes it.
  placed_.push_back({target, ""});
  return {};
}

bool SwapJournal::put_back_files() {
  bool restored = true;
  // Newest first matters when one target was placed twice: backup "1" holds the first replacement
  // and "0" the original, which must land last.
  for (const Placed& placed : std::views::reverse(placed_)) {
    if (placed.backup.empty()) {
      (void)platform::remove_file(placed.target);
    } else if (!platform::move_file(placed.backup, placed.target)) {
      // One failure does not stop the rest from being restored.
      restored = false;
    }
  }
  placed_.clear();
  return restored;
}

Status SwapJournal::place_file_entry(const std::string& game_dir, std::string_view relative,
                                     const std::string& target, const std::string& staged) {
  if (auto folder = platform::folder_part(target)) {
    auto relative_folder = platform::folder_part(relative);
    auto on_the_way = folders_on_the_way(game_dir, relative_folder.value_or(""));
    if (auto made = create_folders(*folder, on_the_way); !made) return made;
  }
  return place_file(staged, target);
}

// Parents are noted before their subfolders, so the reverse order empties a parent before its
// turn.
void SwapJournal::remove_made_folders() {
  // Only empty folders go: whatever else someone put there stays.
  for (const std::string& folder : std::views::reverse(made_folders_)) {
    (void)platform::remove_empty_folder(folder);
  }
  made_folders_.clear();
}

std::vector<std::string> folders_on_the_way(const std::string& top,
                                            std::string_view relative_name) {
  // ".." is resolved by the names, so that a folder that exists under its plain name is never
  // taken for a missing one under a longer spelling ("a/b/../c" when only a/c exists).
  std::vector<std::string_view> parts;
  std::vector<std::string> folders;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative_name.size(); ++i) {
    if (i != relative_name.size() && relative_name[i] != '/' && relative_name[i] != '\\') continue;
    std::string_view part = relative_name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
    std::string joined;
    for (std::string_view each : parts) {
      if (!joined.empty()) joined += '/';
      joined += each;
    }
    // "a/b/../c" yields a, a/b and a/c under `top`, parents first.
    folders.push_back(entry_target(top, joined));
  }
  return folders;
}

}  // namespace tarnovek::install
