// The steps a staged install takes at its end, the same on both install paths (the whole
// archive and the byte ranges): the entries swapped in, the version file placed last, and the
// closing that keeps the game directory whole on a failure.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/staging/staging_folder.h"
#include "delivery/staging/swap_journal.h"
#include "platform/result.h"

namespace tarnovek::install {

// One entry of the swap, at `relative` (its landing name) in `game_dir`: a folder entry makes
// its folder with the folders on the way; a file entry's staged file `staged` is renamed over
// the installed one, which is kept aside (SwapJournal::take_step; its failure is the system's
// error text of the step: a folder where a file is, a read-only or, on Windows, a running
// file).
SwapStep entry_swap_step(const std::string& game_dir, const std::string& relative, bool directory,
                         const std::string& staged);

// The version text, trimmed, written into the staging folder before the swap, so that the
// version file is swapped in whole and never left half-written.
Status stage_version_file(const StagingFolder& staging, std::string_view version);

// The staged version file placed at `target`, the swap's last step: an interrupted install
// keeps telling the old version.
SwapStep version_file_swap_step(const StagingFolder& staging, const std::string& target);

// Another file the install writes whole into the staging folder (at `staged`) and swaps in at
// `target` like the version file.
SwapStep staged_file_swap_step(const std::string& staged, const std::string& target);

// The swap of `steps`: announced in a new journal in the staging folder, then taken in order;
// `after_step` is told the index of each step taken. Failure: the first step's failure text.
Status run_swap(SwapJournal& journal, const StagingFolder& staging, std::vector<SwapStep> steps,
                const std::function<void(std::size_t)>& after_step);

// What a failed install does with the files it staged.
enum class StagedFiles {
  discard,
  // Fetched and checked files wait in the staging folder for the next install of the same
  // archive.
  keep,
};

// Ends a staged install that came to `outcome`, and answers `outcome`.
// On a failure the replaced files are put back first. When one cannot be, everything stays
// where it is (staging folder and journal), so that nothing of the installed client is lost and
// the next install puts it back. Otherwise the journal goes, the staging folder too (unless
// `on_failure` keeps the staged files), and the folders the install made are removed when
// empty.
// On success the journal is marked done, the replaced files are removed, then the journal and
// the staging folder; a removal that fails leaves them for the next install to clear, and the
// install has still succeeded.
Status close_staged_install(Status outcome, SwapJournal& journal, const StagingFolder& staging,
                            StagedFiles on_failure = StagedFiles::discard);

}  // namespace tarnovek::install
