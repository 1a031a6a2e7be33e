// POSIX only: the user's own folders under the home folder, which only the user may enter
// (the temporary folder, the log folder).
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::platform {

// The absolute path in environment variable `name`, else "<home>/<fallback>"; empty when
// neither is known (no HOME and no password entry).
std::string user_base_folder(const char* name, const char* fallback);

// Makes `folder` and any missing parents, each 0700 as in a fresh home; then the folder must
// be a real folder (not a link) owned by this user, and a mode that lets others in is narrowed
// to 0700. Failure: a text naming the folder and the reason.
Status make_private_folder(const std::string& folder);

}  // namespace tarnovek::platform
