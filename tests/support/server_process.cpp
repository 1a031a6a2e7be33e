/*
 * Runs test servers as child processes and learns when they answer. One start path reads the port
 * from the child's first line of output through a pipe; the other picks a port, passes it in the
 * command and polls by connecting. Either way `port_` is set only once the server has announced
 * itself or accepted a connection, so 0 means there is no usable server, and `stop()` returns the
 * object to that state.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "child_run.h"

extern char** environ;

namespace tarnovek::testing {

namespace {

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Starts `args` with its standard output on `stdout_fd` (unless -1) and `close_fd` closed in
// the child (unless -1); -1 when it could not be started.
pid_t spawn(std::vector<std::string>& args, int stdout_fd, int close_fd) {
  // `argv` points into the strings of `args`, which must stay unchanged until the spawn returns.
  // The list ends with a null pointer, as the exec family requires.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
  pid_t pid = -1;
  // `posix_spawn` returns an error number instead of setting errno, and does not search PATH, so
  // `argv[0]` has to be a full path.
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The first line the server prints (up to 10 s for each piece of it).
std::string first_line(int fd) {
  std::string line;
  // A pipe may deliver the line in pieces, so reading goes on until a newline, a timeout, an error
  // or the end of the output. What came so far is returned, even if incomplete.
  pollfd ready{fd, POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 10'000) > 0) {
    char buffer[64];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line;
}

}  // namespace

int bind_loopback(int& port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; `getsockname` then overwrites `address` with the real port.
  sockaddr_in address = loopback_address(0);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      (backlog > 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The port is only known to be free at this moment, since the socket is closed again; 0 means the
// bind failed.
int free_loopback_port() {
  int port = 0;
  int fd = bind_loopback(port, 0);
  if (fd >= 0) ::close(fd);
  return port;
}

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback_address(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string loopback_url(int port, const std::string& path, bool tls) {
  return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port) + path;
}

void ServerProcess::start_announced(std::vector<std::string> args, const std::string& name) {
  stop();
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = spawn(args, out[1], out[0]);
  ::close(out[1]);
  if (pid_ <= 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start the " << name;
    return;
  }
  std::string line = first_line(out[0]);
  ::close(out[0]);
  // "PORT 4660" gives 4660: the number starts at offset 5 and `atoi` stops at the newline. On a
  // mismatch `pid_` stays set, so that `stop()` still ends the child.
  if (line.rfind("PORT ", 0) != 0) {
    ADD_FAILURE() << name << " did not start: " << line;
    return;
  }
  port_ = std::atoi(line.c_str() + 5);
}

bool ServerProcess::start_on_free_port(
    const std::function<std::vector<std::string>(int port)>& command_for, int attempts) {
  stop();
  for (int attempt = 0; attempt < attempts && port_ == 0; ++attempt) {
    int port = free_loopback_port();
    std::vector<std::string> args = command_for(port);
    pid_ = spawn(args, -1, -1);
    // At most 100 rounds with 20 ms of sleep, about 2 s per attempt.
    for (int wait = 0; wait < 100 && pid_ > 0; ++wait) {
      if (accepts_connections(port)) {
        port_ = port;
        break;
      }
      int status = 0;
      // This call already reaps an exited child, so `pid_` must be forgotten: the system may give
      // that number to another process.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // the port was taken meanwhile: another one
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that runs but never answered is killed before the next port is tried.
    if (port_ == 0) stop();
  }
  return port_ != 0;
}

void ServerProcess::adopt(pid_t pid, int port) {
  stop();
  pid_ = pid;
  port_ = port;
}

void ServerProcess::stop() {
  kill_and_reap(pid_);
  pid_ = -1;
  port_ = 0;
}

}  // namespace tarnovek::testing
