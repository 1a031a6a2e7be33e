// The launcher's protection check: forbidden tools among the running programs.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace tarnovek::process {

struct ScanResult {
  std::vector<std::string> blocked;  // display names, each once, in the order of the tool table
  bool ok() const { return blocked.empty(); }
};

// The forbidden tools whose executable name appears in `processes`. Names match without
// regard to case, with or without a trailing ".exe".
ScanResult find_forbidden_tools(const std::vector<platform::ProcessEntry>& processes);

// find_forbidden_tools over a fresh snapshot. Failure: "process list unavailable: <system's
// error text>" — a check that cannot look must not report a clean system.
Result<ScanResult> anticheat_scan();

}  // namespace tarnovek::process
