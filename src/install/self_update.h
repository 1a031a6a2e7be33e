// Updating the launcher itself: fetch the installer, check its signature, start it, end.
#pragma once

#include <string>
#include <string_view>

#include "host/app_handle.h"
#include "platform/result.h"

namespace tarnovek::install {

inline constexpr const char* kInstallerName = "TARNOVEK-Launcher-Setup.exe";

// Streams the installer at `url` (one 30 s deadline for the body) through a fixed buffer into
// "TARNOVEK-Launcher-Setup.exe.part" in the user's temporary folder, refusing a body of more than
// kInstallerSizeLimit ("download failed: the installer is larger than 128 MiB"), reads the saved
// file's size back and only then renames it "TARNOVEK-Launcher-Setup.exe"; checks that
// `publisher` signed it, starts it and lets it go (on Windows told to install into the running
// launcher's folder: installer_start), then asks `app` to end
// with exit code 0 (or ends at once when the request cannot be posted). A file that fails the
// signature test is kept but never started.
Status self_update(host::AppHandle& app, const std::string& url, std::string_view publisher);

// The publisher whose signature the built launcher requires of every program it starts (the
// game and its own installer): the signer name on Windows, the minisign public keys elsewhere
// (one to three separated by blanks; build settings).
std::string_view built_in_publisher();

}  // namespace tarnovek::install
