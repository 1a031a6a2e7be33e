#include "delivery/staging/staging_steps.h"

#include <vector>

#include "delivery/staging/staging_folder.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "text/size_text.h"
#include "zip/entry_path.h"
#include "zip/zip_names.h"

namespace tarnovek::install {

// Where an entry lands, relative to the game directory; nullopt for entries that are skipped
// without a word: names that would land outside the game directory, names this system cannot
// hold as files, and names inside the staging folder (the install's own place, never part of
// the client).
std::optional<std::string> landing_name(const std::string& entry_name) {
  auto relative = zip::safe_relative_path(entry_name);
  if (!relative) return std::nullopt;
  std::string resolved = zip::resolved_entry_name(*relative);
  if (!zip::system_holds_name(resolved) || names_staging_folder(resolved)) return std::nullopt;
  return resolved;
}

std::optional<std::string> landing_name(const std::string& entry_name,
                                        const StagingFolder& staging) {
  auto landing = landing_name(entry_name);
  if (!landing || staging.holds(*landing)) return std::nullopt;
  return landing;
}

Status check_free_space(const std::string& game_dir, std::uint64_t needed) {
  const std::string measured = platform::nearest_existing_folder(game_dir);
  auto free = platform::available_bytes(measured);
  if (!free) return fail(free.error());
  if (*free < needed)
    return fail(text::describe_shortage(game_dir.empty() ? measured : game_dir, needed, *free));
  return {};
}

std::vector<std::string> missing_folders_innermost_first(const std::string& game_dir) {
  std::vector<std::string> missing;
  for (std::string folder = game_dir;
       !folder.empty() && platform::path_kind(folder) == platform::PathKind::nothing;) {
    missing.push_back(folder);
    auto parent = platform::folder_part(folder);
    if (!parent || *parent == folder) break;
    folder = *parent;
  }
  return missing;
}

// The game directory, made with its missing parents, which the journal notes so that a failed
// install removes them again.
Status make_game_dir(const std::string& game_dir, SwapJournal& journal) {
  const std::vector<std::string> missing = missing_folders_innermost_first(game_dir);
  return journal.create_folders(game_dir, {missing.rbegin(), missing.rend()});
}

}  // namespace tarnovek::install
