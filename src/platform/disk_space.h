// Free space of a file system, for checking before a large write that it will fit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace tarnovek::platform {

// Bytes that the current user may still write on the file system holding `path` (an existing
// file or folder; for a folder not made yet, pass its nearest existing parent).
// Failure: the system's error text.
Result<std::uint64_t> available_bytes(const std::string& path);

// Walks up from `path` to the first part that exists ("." for a relative path with none).
std::string nearest_existing_folder(const std::string& path);

}  // namespace tarnovek::platform
