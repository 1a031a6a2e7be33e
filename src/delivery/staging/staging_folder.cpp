/*
 * Gives the paths inside the staging folder, makes and removes that folder, and tells which entry
 * names would land in it. The path is fixed on construction, but the short name is known only
 * after create(), so holds() can answer more fully from then on.
 */
#include "delivery/staging/staging_folder.h"

#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/paths.h"
#include "zip/entry_path.h"

namespace tarnovek::install {
bool names_staging_folder(std::string_view relative_name) {
  // Safe names never climb above the top, so the first part of the resolved name is the folder
  // of the game directory that the entry lands in.
  const std::string resolved = zip::resolved_entry_name(relative_name);
  // "a/../.tarnovek-staging/x" resolves to ".tarnovek-staging/x", whose first part matches. A name
  // without a slash is taken whole.
  const std::string first = resolved.substr(0, resolved.find('/'));
  return !first.empty() &&
         zip::comparable_entry_name(first) == zip::comparable_entry_name(kStagingFolderName);
}

StagingFolder::StagingFolder(const std::string& game_dir)
    : path_(platform::path_join(game_dir, kStagingFolderName)) {}

Status StagingFolder::create() {
  for (const std::string& folder : {platform::path_join(path_, "new"), backup_folder()}) {
    // The first error is the one returned; the clean-up's own result is dropped.
    if (auto made = platform::create_folders(folder); !made) {
      (void)remove();
      return made;
    }
  }
  // Asked for last because the folder must exist on disk to have a short name.
  short_name_ = platform::short_name_on_disk(path_);
  return {};
}

bool StagingFolder::holds(std::string_view landing) const {
  if (names_staging_folder(landing)) return true;
  if (short_name_.empty()) return false;
  const std::string_view first = landing.substr(0, landing.find('/'));
  return zip::comparable_entry_name(first) == zip::comparable_entry_name(short_name_);
}

std::string StagingFolder::staged_file(std::size_t entry_index) const {
  return platform::path_join(platform::path_join(path_, "new"), std::to_string(entry_index));
}

std::string StagingFolder::backup_folder() const {
  return platform::path_join(path_, "old");
}

std::string StagingFolder::version_file() const {
  return platform::path_join(path_, "version.txt");
}

std::string StagingFolder::order_file() const {
  return platform::path_join(path_, "order.txt");
}

std::string StagingFolder::fetched_record() const {
  return platform::path_join(path_, "fetched.txt");
}

std::string StagingFolder::swap_journal() const {
  return platform::path_join(path_, "swap.txt");
}

// The replaced files in "old" go too, so once a swap has begun this may run only after they are
// put back or the swap is committed, as close_staged_install does.
Status StagingFolder::remove() const {
  return platform::remove_tree(path_);
}

}  // namespace tarnovek::install
