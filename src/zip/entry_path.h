// Where an archive entry's safe relative name lands on this system, and when two names are one
// file there.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::zip {

// A safe relative name with its "." and ".." parts resolved by the names alone and its empty
// parts dropped, the parts joined by "/": "data/../readme.txt" is "readme.txt", "./a.txt" is
// "a.txt", "a/.." is "". Every name is resolved before it touches the file system: the system
// resolves ".." after a link, so with "link" a link to a folder elsewhere, "link/../x" would
// land beside that folder, outside the game directory.
std::string resolved_entry_name(std::string_view relative_name);

// A resolved name as this system's file systems compare names, so that two names with one
// comparable form are one file. Windows: each part in upper case, with trailing dots and blanks
// and a stream suffix (":name") dropped. Elsewhere: the name's bytes as they are.
std::string comparable_entry_name(std::string_view resolved_name);

// Joins an entry's safe relative name to the game directory. Both "/" and "\" separate the
// parts of an entry name; on systems whose only separator is "/" the backslashes become
// slashes, so the file system sees the same parts that the safety check of the name saw.
std::string entry_target(std::string_view game_dir, std::string_view relative_name);

// True when this system can hold every part of a resolved entry name as a file or folder
// name. Windows: not device names, names ending in a dot or a blank, or names with a
// character it forbids (zip/windows_names.h); such entries are skipped like unsafe names.
// Elsewhere every safe name can be held: "nul" or "readme.txt:x" are ordinary files on Linux.
bool system_holds_name(std::string_view relative_name);

}  // namespace tarnovek::zip
