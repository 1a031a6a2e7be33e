// Following and ending processes, and ending the launcher.
#pragma once

#include <cstdint>
#include <vector>

#include "host/app_handle.h"
#include "platform/process.h"
#include "platform/result.h"

namespace tarnovek::process {

// Where the list of processes comes from: the system's, or in tests one that fails.
using ProcessList = Result<std::vector<platform::ProcessEntry>> (*)();

// True when a process with this id exists now (a fresh system snapshot). Nothing else about
// the process is asked. When the list cannot be read the answer is the error "cannot read the
// process list: <system's error text>", never false: the page ends the launcher on false, and
// the game may well still run.
Result<bool> is_running(std::uint32_t pid, ProcessList list = platform::process_snapshot);

// False at once, acting on nothing, when the id is not in a fresh snapshot (or no snapshot can
// be taken); otherwise ends the process by force and answers whether the system reports that
// it did.
bool kill_pid(std::uint32_t pid);

// Asks the event loop to end the launcher with code 0; when the loop takes no more requests,
// cleans up and ends the process at once. A running game is left alone.
void exit_app(host::AppHandle& app);

}  // namespace tarnovek::process
