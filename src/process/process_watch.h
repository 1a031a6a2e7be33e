// Following and ending processes, and ending the launcher.
#pragma once

#include <cstdint>

#include "host/app_handle.h"

namespace tarnovek::process {

// True when a process with this id exists now (a fresh system snapshot; a failed snapshot
// answers false). Nothing else about the process is asked.
bool is_running(std::uint32_t pid);

// False at once, acting on nothing, when the id is not in a fresh snapshot; otherwise ends the
// process by force and answers whether the system reports that it did.
bool kill_pid(std::uint32_t pid);

// Asks the event loop to end the launcher with code 0; when the loop takes no more requests,
// cleans up and ends the process at once. A running game is left alone.
void exit_app(host::AppHandle& app);

}  // namespace tarnovek::process
