#include "fuse_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "fixture_files.h"

extern char** environ;

namespace tarnovek::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kCannotMount = 77;  // plain_fuse.py: the system refused the mount
constexpr int kCapSysAdmin = 21;

// Whether this process may mount file systems itself: without that right a refused mount is the
// machine's limit, with it a fault of the test.
bool may_mount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) {
      return ((std::stoull(line.substr(7), nullptr, 16) >> kCapSysAdmin) & 1) != 0;
    }
  }
  return false;
}

// The server's first line, or what it printed before it ended. No time bound: the server either
// prints once the mount is there or exits.
std::string first_line(int fd) {
  std::string text;
  char buffer[64];
  while (text.find('\n') == std::string::npos) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

FuseMount::FuseMount(const fs::path& backing, const fs::path& mount_point)
    : mount_point_(mount_point) {
  fs::create_directories(backing);
  fs::create_directories(mount_point);
  if (!fs::exists("/dev/fuse") && ::geteuid() == 0) {
    (void)run_shell("modprobe fuse >/dev/null 2>&1");
  }
  if (!fs::exists("/dev/fuse")) {
    why_not_ = "FUSE cannot be mounted here: there is no /dev/fuse, and modprobe fuse added none";
    return;
  }
  const fs::path log = mount_point.parent_path() / (mount_point.filename().string() + ".log");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> args = {"/usr/bin/python3", TARNOVEK_PLAIN_FUSE_SCRIPT, backing.string(),
                                   mount_point.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = posix_spawn(&server_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    server_ = -1;
    ADD_FAILURE() << "cannot start the FUSE server: " << std::strerror(spawned);
    return;
  }
  const std::string line = first_line(out[0]);
  ::close(out[0]);
  if (line == "MOUNTED") {
    mounted_ = true;
    return;
  }
  int status = 0;
  ::waitpid(server_, &status, 0);
  server_ = -1;
  const std::string said = read_file(log);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount && !may_mount()) {
    why_not_ = "FUSE cannot be mounted here: " + said;
    return;
  }
  ADD_FAILURE() << "the FUSE server did not mount " << mount_point
                << " (python3-fusepy comes with scripts/bootstrap.sh): " << line << "\n"
                << said;
}

FuseMount::~FuseMount() {
  if (server_ <= 0) return;
  if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) {
    // Busy (a file still open), or not root: taken off now and let go once unused.
    if (::umount2(mount_point_.c_str(), MNT_DETACH) != 0) {
      (void)run_shell("fusermount -u -z " + shell_quoted(mount_point_.string()) +
                      " >/dev/null 2>&1");
    }
  }
  // Unmounted, the server ends by itself; told to end, it unmounts whatever is left first.
  ::kill(server_, SIGTERM);
  int status = 0;
  while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace tarnovek::testing
