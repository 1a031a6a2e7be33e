// Where the launcher is and how names are joined on this system.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::platform {

// Full UTF-8 path of the running executable (no truncation on long paths). Text that is not
// valid Unicode in the OS form becomes U+FFFD. Failure: the system's error text.
Result<std::string> executable_path();

// The system's join rule (join_windows_style on Windows, join_posix_style elsewhere).
std::string path_join(std::string_view folder, std::string_view name);

}  // namespace tarnovek::platform
