// Work done in a forked child: its answer comes back through a pipe, with its exit status and
// peak memory, so that a test can change the child's user or limits without touching its own,
// or tell whether memory grew with what an archive declares.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tarnovek::testing {

struct ChildResult {
  std::string answer;
  long peak_rss_kib = 0;  // the child's maximum resident set size
  bool exited_cleanly = false;
  int status = 0;  // as waitpid gives it
};

// Runs `work` in a forked child, which ends with _Exit(0) after handing over its answer (and
// with _Exit(3) when it cannot).
ChildResult run_in_child(const std::function<std::string()>& work);

// Kills `pid` (SIGKILL) and reaps it; nothing for pid <= 0.
void kill_and_reap(pid_t pid);

}  // namespace tarnovek::testing
