// Steps every staged install takes, whether its entries come from a downloaded archive or
// arrive by byte ranges: which names land, the free-space check, and the game directory made
// with a record of the folders that a failed install removes again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delivery/staging/swap_journal.h"
#include "platform/result.h"

namespace tarnovek::install {

class StagingFolder;

// Where an entry lands, relative to the game directory, as its resolved name
// (resolved_entry_name: "d/../a.txt" lands at "a.txt"); nullopt for entries that are skipped
// without a word: names that would land outside the game directory, resolved names this system
// cannot hold as files (system_holds_name), and names inside the staging folder.
std::optional<std::string> landing_name(const std::string& entry_name);

// The same, once `staging` is made: names that reach it through another name on disk (its
// short name on Windows) are skipped too.
std::optional<std::string> landing_name(const std::string& entry_name,
                                        const StagingFolder& staging);

// Fails with the shortage text when `needed` bytes do not fit on the game directory's file
// system.
Status check_free_space(const std::string& game_dir, std::uint64_t needed);

// The folders of `game_dir` and its parents that do not exist, innermost first.
std::vector<std::string> missing_folders_innermost_first(const std::string& game_dir);

// Makes the game directory with its missing parents, noted in `journal`.
Status make_game_dir(const std::string& game_dir, SwapJournal& journal);

}  // namespace tarnovek::install
