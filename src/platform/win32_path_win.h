// The one form in which the platform layer hands a path to a Win32 file call.
//
// Without long-path awareness in the executable's manifest, Windows refuses every path longer
// than 260 characters ("path not found"), and a client with deep folders under the player's
// AppData cannot be installed. Paths in the extended-length form ("\\?\C:\…",
// "\\?\UNC\server\share\…") are taken up to about 32,767 characters on every Windows. That form
// also turns off the system's own tidying of a path: "/" is no separator there and "." and ".."
// are names. So the conversion does that tidying first, the way the system would have.
//
// Error texts never show this form: they are made from the path the caller gave.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::platform {

// `path` in the extended-length form, as UTF-8:
//   - "/" becomes "\"; empty and "." parts are dropped; ".." drops the part before it and never
//     climbs above the drive or the share;
//   - "C:\…" gets "\\?\", "\\server\share\…" becomes "\\?\UNC\server\share\…"; a drive or share
//     alone keeps its closing backslash ("\\?\C:\"), which names its root folder, not the volume;
//   - a relative path is resolved against `current_folder` as the system resolves it: "x\y"
//     inside it, "\x" at the root of its drive or share, "C:x" inside it when it is on drive C
//     and at the root of C otherwise (the current folder the system keeps for other drives is
//     not looked at);
//   - a path already in that form, or in the device form ("\\.\"), is passed on unchanged, and so
//     is the empty path and a relative path when `current_folder` is not absolute: the system
//     then answers for it as it would have.
// Trailing dots and blanks of a part are kept, although the system drops them from a path in the
// ordinary form: the install refuses such names before they get here.
std::string extended_length_path(std::string_view path, std::string_view current_folder);

// The UTF-16 path that every Win32 file call of the platform layer takes: extended_length_path
// against the process's current folder.
std::wstring win32_file_path(std::string_view path);

}  // namespace tarnovek::platform
