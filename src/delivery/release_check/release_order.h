// The order of the installed release, kept with the client: every signed release names an order
// that only grows from one release to the next (format 3 of the manifest), and the launcher
// refuses a release whose order is below the installed one's. A server, a CDN or anyone on the
// way can replay an older release with its genuine signature; only the kept order tells that it
// is older.
//
// The order is kept in "<gameDir>/.tarnovek-release-order" (the number in decimal and a line
// end), written by the same swap that puts the release's files and version file in place, so it
// is never ahead of or behind the installed files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/release_check/release_manifest.h"
#include "platform/result.h"

namespace tarnovek::install {

inline constexpr const char* kReleaseOrderFileName = ".tarnovek-release-order";

// The kept order of the client in `game_dir`; nullopt when none is kept (nothing installed, or a
// client installed before releases carried an order: it takes the order of the next release it
// installs). Failure: "release check failed: the installed release's order cannot be read from
// <path>: <reason>" for a file that is there but unreadable or not a number, so a damaged file
// never opens the way to an older release.
Result<std::optional<std::uint64_t>> read_kept_order(const std::string& game_dir);

// The file's content for `order`.
std::string kept_order_text(std::uint64_t order);

// Refuses a release whose manifest's order is below `kept` (a manifest without an order counts as
// below any kept one): "release check failed: 1.0 is older than the installed 2.0", the versions
// from the manifest and the version file.
Status check_release_order(const ReleaseManifest& manifest, std::optional<std::uint64_t> kept,
                           std::string_view installed_version);

// Writes `order` as the kept order of `game_dir` at once (a repair that found every file intact:
// no swap runs, and the files are the release's). Written beside the file and renamed over it,
// so the file is never seen half-written. Failure: the system's error text.
Status keep_release_order(const std::string& game_dir, std::uint64_t order);

}  // namespace tarnovek::install
