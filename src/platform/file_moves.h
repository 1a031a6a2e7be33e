// Moving and removing files and folders, for an install that stages new files beside the
// installed ones and swaps them in with renames (a copy only where a folder of the game
// directory is a link to another file system).
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::platform {

// What is at a path, links not followed (a link counts as a file: moves and removals act on
// the link itself).
enum class PathKind { nothing, file, folder };
PathKind path_kind(const std::string& path);

// Fails with the system's error text when the existing file at `path` could not be opened for
// writing: read-only, a folder, or (Windows) held open by a running program. Nothing at `path`
// is fine, and so is a FIFO or socket that no one reads (the rename replaces the node; nothing
// is written through it). A rename would replace a read-only file on POSIX, so the install asks
// this first to refuse the same files that writing over them would. Never waits.
Status check_writable(const std::string& path);

// Renames `from` to `to` on the same file system, replacing a file at `to`.
// POSIX rename; Win32 MoveFileExW with MOVEFILE_REPLACE_EXISTING (which fails for a file in
// use) and MOVEFILE_WRITE_THROUGH (on the disk when it answers). Failure: the system's error
// text.
Status move_file(const std::string& from, const std::string& to);

// Renames `from` to `to` on the same file system only while nothing is at `to`: a put-back
// that finds something in the way fails instead of destroying it. POSIX renameat2 with
// RENAME_NOREPLACE; where the file system refuses the flag (many FUSE and network file systems),
// a plain rename once `to` is found free, which nothing but the launcher can race while it
// holds the game directory's install lock. Win32 MoveFileExW without MOVEFILE_REPLACE_EXISTING,
// written through. When `to` already holds the very file at `from` (are_one_file: an older
// launcher moved files by a hard link and an unlink, and was stopped in between), the move is
// finished by removing `from`. Failure: the system's error text (EEXIST /
// ERROR_ALREADY_EXISTS when something else is at `to`).
Status move_file_without_replacing(const std::string& from, const std::string& to);

// Whether `a` and `b` are two names of one file: the same file on the same file system (links
// not followed) that has more than one name. Two spellings of one name on a file system that
// ignores case are one name, not two. False when either is missing.
bool are_one_file(const std::string& a, const std::string& b);

// Renames like move_file, but answers false, having changed nothing, when `from` and `to` lie
// on different file systems (a folder on the way is a link to another one; on Windows a
// junction to another drive), where only a copy brings a file across. POSIX EXDEV; Win32
// ERROR_NOT_SAME_DEVICE. Failure: the system's error text.
Result<bool> rename_on_one_file_system(const std::string& from, const std::string& to);

// `path` with its last part spelt as the existing file on disk spells it: on Windows, whose
// names ignore case, a replaced file keeps its old spelling as it does when written over.
// Unchanged elsewhere and when nothing is there.
std::string spelling_on_disk(const std::string& path);

// The short (8.3) name that Windows gave the existing file or folder at `path` beside its long
// name, or "" when it has none other than its name (always "" elsewhere).
std::string short_name_on_disk(const std::string& path);

// Removes one file (or link). Failure: the system's error text.
Status remove_file(const std::string& path);

// Removes a folder that is empty. Failure: the system's error text.
Status remove_empty_folder(const std::string& path);

// Removes a folder and everything in it; nothing there is fine. Links inside are removed, never
// followed. On Windows read-only files inside are made writable first, so call it only on a
// folder that the launcher owns. Failure: the system's error text of the first removal that
// failed.
Status remove_tree(const std::string& path);

}  // namespace tarnovek::platform
