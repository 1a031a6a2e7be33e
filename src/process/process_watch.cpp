/*
 * Looks up a process id in a snapshot taken for that one call, so no answer is reused later, and
 * ends processes or the launcher itself.
 */
#include "process/process_watch.h"

#include <algorithm>

#include "platform/process.h"

namespace tarnovek::process {
namespace {

Result<bool> in_snapshot(std::uint32_t pid, ProcessList list) {
  auto snapshot = list();
  if (!snapshot) return fail("cannot read the process list: " + snapshot.error());
  return std::ranges::any_of(
      *snapshot, [pid](const platform::ProcessEntry& entry) { return entry.pid == pid; });
}

}  // namespace

Result<bool> is_running(std::uint32_t pid, ProcessList list) {
  return in_snapshot(pid, list);
}

bool kill_pid(std::uint32_t pid) {
  // value_or(false) folds a failed snapshot into the not-found case, so the forced end is reached
  // only for an id just seen.
  if (!in_snapshot(pid, platform::process_snapshot).value_or(false)) return false;
  return platform::force_end_process(pid);
}

void exit_app(host::AppHandle& app) {
  if (!app.request_exit(0)) app.exit_now(0);
}

}  // namespace tarnovek::process
