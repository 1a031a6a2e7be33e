// The running executable's path with a chosen first buffer size, so that tests can make the
// growth path run without a program installed deeper than the system's path limit.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace tarnovek::platform {

// GetModuleFileNameW into a buffer of `initial_capacity` characters, doubled until the whole
// path fits. Failure: the system's error text.
Result<std::string> module_path(std::size_t initial_capacity);

}  // namespace tarnovek::platform
