// The install of a client archive that is already on disk: every entry is unpacked and checked
// in a staging folder first, and only then swapped in over the installed client, so a failure
// at any point leaves the installed client and its version file as they were.
#pragma once

#include <span>
#include <string>

#include "delivery/progress/install_progress.h"
#include "delivery/release_check/signed_release.h"
#include "platform/result.h"

namespace tarnovek::install {

// Opens the archive at `archive_path` and brings `game_dir` (made if missing) to it:
//  1. free space: the sum of the entries' declared sizes must fit on the game directory's file
//     system, else the install fails before writing anything;
//  2. unpack: each file entry (unsafe names and names inside the staging folder skipped) is
//     decoded into the staging folder through `buffer` and CRC-checked (phase unpacking;
//     `observer` may pause it between entries and between buffers);
//  3. swap: in central-directory order, folders are made and staged files renamed over the
//     installed ones, the replaced ones kept aside (phase moving; never paused);
//  4. the version text, trimmed, replaces "version.txt" the same way;
//  5. the staging folder and the replaced files are removed.
// Failure: "bad zip: " and the reader's description when the archive cannot be read, the
// reader's description or the system's error text without prefix for an entry, the shortage
// text, or kInstallPausedText. Whatever failed, the game directory is put back as it was
// (folders the install made are removed again), staging folder included.
//
// With `release` (a signed release), the archive's file list and size are checked against its
// manifest before anything is written, and each staged file's size and SHA-256 while it is
// written, so a mismatch fails the install before anything moves into place.
Status install_archive(const std::string& archive_path, const std::string& game_dir,
                       const std::string& version, InstallObserver& observer,
                       std::span<char> buffer, SignedRelease* release = nullptr);

}  // namespace tarnovek::install
