#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "platform/open_address.h"
#include "platform/os_error.h"

extern char** environ;

namespace tarnovek::platform {

// xdg-open picks the user's registered program and hands the address to it. It is started
// from PATH like a shell would find it, but with an argument vector: the address is one argv
// item that no shell ever parses.
Status open_address(const std::string& address) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Descriptors opened without O_CLOEXEC by some library must not reach the browser.
  int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));

  // Waiting on this one id leaves the exit status of every other child to its own waiter.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return fail("xdg-open failed with exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return fail("xdg-open was ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return fail("xdg-open failed");
}

}  // namespace tarnovek::platform
