// Installing the game client: download the client archive, unpack it over the game directory,
// record the new version.
#pragma once

#include <string>

#include "install/install_progress.h"
#include "platform/result.h"

namespace tarnovek::install {

inline constexpr const char* kClientArchiveName = "tarnovek-client-download.zip";

// Fetches `url` into "tarnovek-client-download.zip" in the user's temporary folder (left there
// for the next call to rewrite), unpacks every entry into `game_dir` in central-directory order
// (unsafe names skipped silently), then writes `version`, trimmed, to "version.txt". The first
// failure ends the install; nothing done before it is undone, and the version file is written
// only after every entry was.
Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version);

// The same, reporting progress to `observer` and stopping with kInstallPausedText soon after
// it asks to pause.
Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer);

}  // namespace tarnovek::install
