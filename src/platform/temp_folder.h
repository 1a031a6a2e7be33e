// The user's temporary folder, where the launcher keeps its two fixed-name temporary files.
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::platform {

// Windows: GetTempPath2W when kernel32 exports it, GetTempPathW otherwise.
// POSIX: a folder only the user can write, never a bare shared folder, because the
// launcher's temporary files have fixed names and a shared folder would invite symlink
// attacks: $XDG_RUNTIME_DIR when it is a 0700 folder owned by the user, otherwise
// "<$TMPDIR or /tmp>/tarnovek-<uid>", created 0700 and checked to be a real folder owned by
// the user and writable by nobody else. Failure: a text naming the folder and the reason.
Result<std::string> user_temp_folder();

}  // namespace tarnovek::platform
