// The unpack of a client archive already on disk into the staging folder, entry by entry in
// central-directory order, through one copy buffer.
#pragma once

#include <cstdint>
#include <span>

#include "delivery/progress/install_progress.h"
#include "delivery/release_check/signed_release.h"
#include "delivery/staging/staging_folder.h"
#include "platform/result.h"
#include "zip/zip_archive.h"

namespace tarnovek::install {

// Every file entry of `archive` (unsafe names and names inside the staging folder skipped)
// decoded into its staged file and CRC-checked (phase unpacking, `bytes_total` the declared
// sizes of those files); `observer` may pause it between entries and between buffers. With a
// manifest in `release`, each file's size and SHA-256 are checked as it is written, on a second
// thread, and every check has answered before this does.
// Failure: the reader's description or the system's error text, the check's text, or
// kInstallPausedText.
Status unpack_archive(zip::ZipArchive& archive, const StagingFolder& staging,
                      InstallObserver& observer, std::span<char> buffer, std::uint64_t bytes_total,
                      const SignedRelease* release);

}  // namespace tarnovek::install
