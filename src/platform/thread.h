// Running one piece of work on a fresh thread with a chosen stack size, and waiting for it.
// The start sequence builds the application context this way so that its stack does not
// depend on the size the system gives the first thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::platform {

// Creates a thread with a stack of `stack_size` bytes named `name` (cut to the system's
// limit; a name the system refuses is not an error), runs `work` on it and joins it.
// `work` must not throw. Failure to create the thread: the system's error text.
Status run_on_new_thread(std::size_t stack_size, std::string_view name,
                         const std::function<void()>& work);

}  // namespace tarnovek::platform
