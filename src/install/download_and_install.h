// Installing the game client: download the client archive, unpack it over the game directory,
// record the new version.
#pragma once

#include <string>

#include "delivery/fetch/archive_download.h"
#include "delivery/progress/install_progress.h"
#include "delivery/release_check/release_check.h"
#include "platform/result.h"

namespace tarnovek::install {

// The answers to an install while another one (in this launcher or in another) holds the game
// directory, or the temporary archive, that it needs.
inline constexpr const char* kGameDirBusyText =
    "another install is already running in this game directory";
inline constexpr const char* kArchiveBusyText =
    "another install is already downloading the client archive";

// Fetches `url` into "tarnovek-client-download.zip" in the user's temporary folder (left there;
// retried and continued after drops, see archive_download.h), then installs it (install_archive,
// staged_install.h): every entry unpacked and checked in a staging folder inside `game_dir` (unsafe
// names skipped silently), then swapped in over the installed files in central-directory order,
// then `version`, trimmed, recorded in "version.txt". The first failure ends the install, and the
// game directory is put back as it was: a failed update never leaves a client of mixed
// versions.
Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version);

// The same, reporting progress to `observer` and stopping with kInstallPausedText soon after
// it asks to pause.
Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer);

// The same under `trust` instead of the built-in one: with a signed release manifest (fetched
// from the archive's address plus ".manifest"), the archive's files must be exactly the
// manifest's and each must match its SHA-256 before it counts as installed; a client already at
// `version` whose files all match is left as it is, without a download.
Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer,
                            const ReleaseTrust& trust);

// The same, with the download's retry schedule and request limits chosen by the caller (tests
// shorten the waits); `trust` as above, the built-in one when not given.
Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer,
                            const DownloadOptions& options);
Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer,
                            const ReleaseTrust& trust, const DownloadOptions& options);

}  // namespace tarnovek::install
