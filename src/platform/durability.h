// Making finished work survive a power cut, for the swap of an install: its journal must
// describe what the disk holds after a restart, so staged files reach the disk before they are
// renamed into place, and renames before the journal says they are complete.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace tarnovek::platform {

// Waits until the contents of `files` are on the disk. The files lie on one file system.
// Linux: each file's pages written and waited for (sync_file_range), then one fdatasync, whose
// commit of the file system's journal carries every file's size and blocks: one commit for
// thousands of files instead of one each. Other POSIX systems: fdatasync on each. Win32:
// FlushFileBuffers on each file, as no flush of a whole volume is open to a user without
// administrator rights. Failure: the system's error text.
Status sync_files(const std::vector<std::string>& files);

// Waits until the names in `folder` (files renamed, made or removed in it) are on the disk.
// POSIX: fsync of the folder. Win32: nothing to do, as every rename of the install is written
// through (move_file) and NTFS journals its folders. Failure: the system's error text.
Status sync_folder(const std::string& folder);

}  // namespace tarnovek::platform
