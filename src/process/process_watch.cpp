#include "process/process_watch.h"

#include <algorithm>

#include "platform/process.h"

namespace tarnovek::process {
namespace {

bool in_snapshot(std::uint32_t pid) {
  auto snapshot = platform::process_snapshot();
  if (!snapshot) return false;
  return std::ranges::any_of(
      *snapshot, [pid](const platform::ProcessEntry& entry) { return entry.pid == pid; });
}

}  // namespace

bool is_running(std::uint32_t pid) {
  return in_snapshot(pid);
}

bool kill_pid(std::uint32_t pid) {
  if (!in_snapshot(pid)) return false;
  return platform::force_end_process(pid);
}

void exit_app(host::AppHandle& app) {
  if (!app.request_exit(0)) app.exit_now(0);
}

}  // namespace tarnovek::process
