// The install by byte ranges: the archive's tail first (end records and central directory),
// then only the entries whose files differ from the game directory's, decoded on a second
// thread as their bytes arrive. No temporary archive is written. A server that does not offer
// ranges with a validator leaves the install to the whole-archive path.
#pragma once

#include <optional>
#include <string>

#include "delivery/fetch/retry_schedule.h"
#include "delivery/progress/install_progress.h"
#include "delivery/release_check/signed_release.h"
#include "platform/result.h"

namespace tarnovek::install {

struct RangedInstallOptions {
  // A signed release: once the server has shown that it offers ranges, its manifest (fetched
  // then if not yet) checks the archive's directory and size, and the plan compares the
  // installed files with its rows by SHA-256; every fetched file must match its row before
  // anything is swapped in.
  SignedRelease* release = nullptr;
};

// Nothing when the server's answer to the probe for the archive's tail does not allow the
// ranged path. Otherwise the result of bringing `game_dir` to the archive as the whole-archive
// install does (the same names skipped, the same failure texts, staged and swapped in with the
// version file last, everything put back on a failure), fetching only the files that differ.
// A range that breaks off or is refused for a while is retried on `download`'s schedule, as
// the whole archive would be, and continued from its first byte not yet received.
std::optional<Status> install_by_ranges(const std::string& url, const std::string& game_dir,
                                        const std::string& version, InstallObserver& observer,
                                        const DownloadOptions& download,
                                        const RangedInstallOptions& options = {});

}  // namespace tarnovek::install
