// Where the launcher keeps its log for support: a folder of the user's that outlives a reboot
// and that cleaning the cache does not empty.
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::platform {

// POSIX: "<$XDG_STATE_HOME or ~/.local/state>/<application id>", made 0700 with any missing
// parents, a real folder owned by the user (a wider mode is narrowed to 0700).
// Windows: "<the user's local application data>\<application id>", beside the web view's data.
// Failure: a text naming the folder and the reason.
Result<std::string> launcher_log_folder();

}  // namespace tarnovek::platform
