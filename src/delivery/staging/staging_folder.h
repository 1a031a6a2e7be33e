// The staging folder: where an install unpacks the new client before swapping it in. It lies
// inside the game directory, so nothing is written outside it and every move of the swap is a
// rename on one file system (but into a folder that the player linked to another one).
//
//   <gameDir>/.tarnovek-staging/new/<entry index>   an entry's checked content (a file updated
//                                                   by pieces: its checked pieces so far)
//   <gameDir>/.tarnovek-staging/old/<n>             an installed file the swap replaced
//   <gameDir>/.tarnovek-staging/version.txt         the version text to record
//   <gameDir>/.tarnovek-staging/order.txt           the release's order to keep, when signed
//   <gameDir>/.tarnovek-staging/fetched.txt         a ranged install's fetched files
//                                                   (fetched_files.h), kept when it stops early
//   <gameDir>/.tarnovek-staging/swap.txt            the swap's journal (swap_journal.h), while
//                                                   the swap runs
//
// Staged files are named by entry index rather than by entry name, so no name can clash with
// another, need folders, or mean something special to the file system while staged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::install {

inline constexpr const char* kStagingFolderName = ".tarnovek-staging";

// True when an entry's safe relative name lands on the staging folder or inside it, once "."
// and ".." parts are resolved ("./.tarnovek-staging/x"), its first part compared as this
// system's file systems compare names (comparable_entry_name: on Windows also
// ".TARNOVEK-STAGING", ".tarnovek-staging." and ".tarnovek-staging:s"; on Linux those are
// other folders). Such entries are skipped like unsafe names: the archive must never write into
// the install's own working place.
bool names_staging_folder(std::string_view relative_name);

class StagingFolder {
 public:
  // The staging folder of `game_dir`; nothing is made yet.
  explicit StagingFolder(const std::string& game_dir);

  // Makes the folder with its inner folders; `game_dir` must exist. Whatever a launcher killed
  // during an earlier install left there must have been removed first. Notes the short (8.3)
  // name that Windows may give the folder. Failure: the system's error text.
  Status create();

  // True when an entry that lands at `landing` (a resolved name) lands in this folder: by its
  // name (names_staging_folder), or on Windows through the short name that create() noted
  // ("TARNOV~1/new/3" would replace a checked staged file).
  bool holds(std::string_view landing) const;

  // Removes the folder and all in it; nothing there is fine. Failure: the system's error text.
  Status remove() const;

  const std::string& path() const { return path_; }
  std::string staged_file(std::size_t entry_index) const;
  std::string backup_folder() const;
  std::string version_file() const;
  std::string order_file() const;
  std::string fetched_record() const;
  std::string swap_journal() const;

 private:
  std::string path_;
  std::string short_name_;  // empty when the file system gave it none
};

}  // namespace tarnovek::install
