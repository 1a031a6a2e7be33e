// The per-system part of starting a downloaded installer.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::install {

// Checks that the saved installer at `file` was signed by `publisher` and makes it ready to
// start. Windows: the signature embedded in the file. POSIX: executables carry none, so the
// detached signature "<address>.minisig" is fetched with the same client and limits, saved as
// "<file>.minisig" and checked; then the file is made executable.
// Failure: a short reason, the caller puts "failed to start installer: " before it.
Status prepare_installer(const std::string& file, const std::string& url,
                         std::string_view publisher);

}  // namespace tarnovek::install
