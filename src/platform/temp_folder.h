// The user's temporary folder, where the launcher keeps its fixed-name temporary files (the
// client archive, its resume record, the launcher installer).
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::platform {

// Windows: GetTempPath2W when kernel32 exports it, GetTempPathW otherwise.
// POSIX: "<$XDG_CACHE_HOME or ~/.cache>/<application id>", created 0700 with any missing parents.
// On disk rather than in $XDG_RUNTIME_DIR, which is a RAM-backed tmpfs capped at a fraction of
// memory: a client archive of a gigabyte would not fit, and a smaller one would sit in RAM.
// Only the user may enter it, never a shared folder, because the launcher's temporary files
// have fixed names and a shared folder would invite symlink attacks: it must be a real folder
// (not a link) owned by the user; a wider mode is narrowed to 0700.
// Failure: a text naming the folder and the reason.
Result<std::string> user_temp_folder();

}  // namespace tarnovek::platform
