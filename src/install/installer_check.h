// The per-system part of starting a downloaded installer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "platform/process.h"
#include "platform/result.h"

namespace tarnovek::install {

// The largest launcher installer the launcher downloads (the installer is a few MiB): a
// server that sends more is refused, so an endless body ends there instead of filling the
// disk. The body is streamed to a file in bounded memory whatever its size.
inline constexpr std::uint64_t kInstallerSizeLimit = 128ull * 1024 * 1024;
// A detached signature is a few hundred bytes.
inline constexpr std::size_t kInstallerSignatureSizeLimit = 64 * 1024;

// The client settings for the installer and its signature: 30 s for the head and one 30 s
// deadline for the whole body, so a stalled server holds the launcher for a minute at most.
inline net::HttpOptions installer_http_options() {
  net::HttpOptions options;
  options.piece_timeout = std::chrono::milliseconds{0};
  options.body_timeout = std::chrono::seconds{30};
  return options;
}

// Checks that the saved installer at `file` was signed by `publisher` and makes it ready to
// start. Windows: the signature embedded in the file. POSIX: executables carry none, so the
// detached signature "<address>.minisig" is fetched with the same client and limits, saved as
// "<file>.minisig" and checked; then the file is made executable.
// Failure: a short reason, the caller puts "failed to start installer: " before it.
Status prepare_installer(const std::string& file, const std::string& url,
                         std::string_view publisher);

// How the checked installer at `file` is started so that it replaces the running launcher
// where it runs, not wherever an install was registered (a launcher moved or copied elsewhere
// would otherwise never be updated). Windows: the NSIS installer with "/D=" and the running
// launcher's folder, the command line's unquoted end as NSIS requires. POSIX: no argument.
// Failure: a short reason, as above.
Result<platform::ProcessStart> installer_start(const std::string& file);

}  // namespace tarnovek::install
