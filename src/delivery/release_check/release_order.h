// The order of the installed release, kept with the client: every signed release names an order
// that only grows from one release to the next (format 3 of the manifest), and the launcher
// refuses a release whose order is below the installed one's. A server, a CDN or anyone on the
// way can replay an older release with its genuine signature; only the kept order tells that it
// is older.
//
// The order is kept in "<gameDir>/.tarnovek-release-order" (the number in decimal, a blank, the
// signing key's id in hexadecimal and a line end), written by the same swap that puts the
// release's files and version file in place, so it is never ahead of or behind the installed
// files. The key id ties the order to the key that signed it: once a launcher release drops a
// key (after a leak), an order that key signed no longer binds, so a leaked key cannot lock
// players out of the studio's later releases by signing an order far ahead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "delivery/release_check/release_manifest.h"
#include "platform/result.h"

namespace tarnovek::install {

inline constexpr const char* kReleaseOrderFileName = ".tarnovek-release-order";

struct KeptOrder {
  std::uint64_t order = 0;
  // The id of the key that signed the release (signer_text); empty: bound to no key.
  std::string signer;
  bool operator==(const KeptOrder&) const = default;
};

// A minisign key id as 16 lower-case hexadecimal digits.
std::string signer_text(std::span<const unsigned char> key_id);

// The kept order of the client in `game_dir`; nullopt when none is kept (nothing installed, or a
// client installed before releases carried an order: it takes the order of the next release it
// installs). Failure: "release check failed: the installed release's order cannot be read from
// <path>: <reason>" for a file that is there but unreadable or not an order, so a damaged file
// never opens the way to an older release.
Result<std::optional<KeptOrder>> read_kept_order(const std::string& game_dir);

// The file's content.
std::string kept_order_text(const KeptOrder& kept);

// Refuses a release whose manifest's order is below `kept` (a manifest without an order counts as
// below any kept one): "release check failed: 1.0 is older than the installed 2.0", the versions
// from the manifest and the version file. A kept order signed by a key that `trusted_keys` (the
// launcher's publisher keys) no longer lists does not bind.
Status check_release_order(const ReleaseManifest& manifest, const std::optional<KeptOrder>& kept,
                           std::string_view installed_version, std::string_view trusted_keys);

// Writes `kept` as the kept order of `game_dir` at once (a repair that found every file intact:
// no swap runs, and the files are the release's). Written beside the file and renamed over it,
// so the file is never seen half-written. Failure: the system's error text.
Status keep_release_order(const std::string& game_dir, const KeptOrder& kept);

}  // namespace tarnovek::install
