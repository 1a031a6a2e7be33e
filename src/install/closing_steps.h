// The last steps of every install's swap, the same on the whole-archive and the ranged path: the
// release's order kept with the client (when its signed manifest names one), then the version
// file. Both are written whole into the staging folder first; the version file goes last, so an
// interrupted install keeps telling the old version, and the journal puts the old order back
// with the old files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "delivery/release_check/signed_release.h"
#include "delivery/staging/staging_folder.h"
#include "delivery/staging/swap_journal.h"
#include "platform/result.h"

namespace tarnovek::install {

// Stages the files and answers their swap steps, in order. `release` may be null (no manifest
// checked). Failure: the system's error text.
Result<std::vector<SwapStep>> stage_closing_steps(const StagingFolder& staging,
                                                  const std::string& game_dir,
                                                  std::string_view version,
                                                  const SignedRelease* release);

}  // namespace tarnovek::install
