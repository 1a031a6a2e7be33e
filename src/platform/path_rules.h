// Pure path rules, independent of the OS they run on, so both variants are unit tested on
// every build. paths.h picks the one that belongs to the running system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnovek::platform {

// Windows rule: one backslash between folder and name unless the folder is empty or ends
// with "\" or "/"; an absolute name ("C:\x", "\\server\share\x") replaces the folder; a name
// rooted without a drive ("\x") keeps only the drive or share part of the folder.
std::string join_windows_style(std::string_view folder, std::string_view name);

// POSIX rule: the same, with "/" as the separator; "\" and "/" both count as a trailing
// separator of the folder; a name starting with "/" replaces the folder.
std::string join_posix_style(std::string_view folder, std::string_view name);

// The folder part of a path (the path without its last component), or nullopt when the
// path has no folder part. Both "\" and "/" separate components.
std::optional<std::string> folder_part(std::string_view path);

}  // namespace tarnovek::platform
