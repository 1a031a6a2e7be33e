/*
 * Forks a child to run a piece of work, carries its string back through a pipe, and takes its exit
 * status and peak memory from the same wait.
 */
#include "child_run.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tarnovek::testing {

ChildResult run_in_child(const std::function<std::string()>& work) {
  ChildResult result;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return result;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return result;
  }
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string answer = work();
    for (std::size_t at = 0; at < answer.size();) {
      ssize_t n = ::write(pipe_ends[1], answer.data() + at, answer.size() - at);
      if (n <= 0) std::_Exit(3);
      at += static_cast<std::size_t>(n);
    }
    // _Exit leaves out the exit handlers and static destructors that the child inherited from the
    // test process.
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  char buffer[512];
  // Draining to end of file comes before wait4: a child whose answer exceeds the pipe's capacity
  // blocks in write until someone reads, so waiting first would hang both.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    result.answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  rusage usage{};
  if (::wait4(child, &result.status, 0, &usage) == child) {
    result.exited_cleanly = WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
    result.peak_rss_kib = usage.ru_maxrss;
  }
  return result;
}

void kill_and_reap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace tarnovek::testing
