// Fetching the client archive into the user's temporary folder so that a broken connection costs
// only a wait: retried, continued from the bytes already saved, and continued by a later
// install (even in another run of the launcher) while the archive on the server is unchanged.
//
// Retried: a body broken off (a reset, 30 s without data) and the answers 408, 429, 500, 502,
// 503 and 504, after the delays of the install's retry schedule (retry_schedule.h). A
// connection that cannot be made is retried only once the server has answered in this
// install: an address that leads nowhere fails at once, as it always has.
//
// Continued: each retry asks "Range: bytes=<saved>-" with "If-Range" carrying the first
// answer's strong ETag, else its Last-Modified; without either the download starts again. A
// 206 that starts where asked, names the same total and no other validator is appended; a
// 200, any other 206, a 416 or a changed validator starts again from byte 0. An answer that
// ends before the archive's last byte (a 206 short of the total) is continued from there like a
// broken body, never taken for the whole archive.
//
// Across installs: beside the archive lies its record (download_record.h) with the address,
// the validator and the total. The next install of the same address asks for the rest with
// If-Range. An archive already complete (the install after the download was paused) is
// confirmed still current for the price of its last byte, "Range: bytes=<size-1>-" with
// If-Range, and used again; a success or a failure of the install that used it forgets the
// record, so a damaged archive is never offered twice.
//
// Free space: once the size is known (Content-Length, Content-Range), what is still to come is
// compared with the free space of the temporary folder's file system before a byte is written.
//
// Failure texts stay those of a single download: "download error: …" (no answer),
// "download failed: HTTP <status>", "download read error: …", the system's error text for the
// folder or file, and when the retries run out the text of the last failure. A pause asked by
// the observer ends within a second with kInstallPausedText, keeping the partial archive and its
// record for the next install.
#pragma once

#include <span>
#include <string>

#include "delivery/fetch/retry_schedule.h"
#include "delivery/progress/install_progress.h"
#include "platform/result.h"

namespace tarnovek::install {

inline constexpr const char* kClientArchiveName = "tarnovek-client-download.zip";

// Downloads `url` into "tarnovek-client-download.zip" in the user's temporary folder, reusing
// or continuing what a broken-off earlier download left there; answers the archive's path.
// `buffer` carries the bytes from the network to the file.
Result<std::string> download_archive(const std::string& url, std::span<char> buffer,
                                     InstallObserver& observer,
                                     const DownloadOptions& options = {});

// After an install has used the archive (finished or failed other than by a pause): forgets its
// record, so the next install downloads again. The archive itself stays.
void forget_downloaded_archive();

}  // namespace tarnovek::install
