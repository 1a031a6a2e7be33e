// The start and stop that every server of the tests shares: a program (or a forked child)
// serving on 127.0.0.1 for one test, known by its port once it answers, killed and reaped when
// the test is done, so that no server outlives its test or holds its port.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarnovek::testing {

// A TCP socket bound to 127.0.0.1 on a port the system chose, listening when `backlog` > 0;
// -1 on failure. `port` receives the port.
int bind_loopback(int& port, int backlog);
// A port on 127.0.0.1 that nobody listens on now, for a server that must be given its port.
int free_loopback_port();
// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool accepts_connections(int port);
// "http://127.0.0.1:<port><path>" ("https" with `tls`).
std::string loopback_url(int port, const std::string& path, bool tls = false);

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { stop(); }

  // Runs `args` (the program's full path first), a server that chooses its own port and prints
  // "PORT <n>" once it listens. A server that does not fails the test, naming it `name`.
  void start_announced(std::vector<std::string> args, const std::string& name);
  // Runs the server that `command_for(port)` describes on a free port until it accepts
  // connections there; when it exits first (the port was taken meanwhile), again on another
  // port, `attempts` times at most. Answers whether it runs; the caller tells why not.
  bool start_on_free_port(const std::function<std::vector<std::string>(int port)>& command_for,
                          int attempts);
  // Takes over a child forked by the test that serves on `port`.
  void adopt(pid_t pid, int port);
  void stop();

  int port() const { return port_; }
  std::string url(const std::string& path, bool tls = false) const {
    return loopback_url(port_, path, tls);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A server script that prints "PORT <n>" once listening, run with `args`; killed at the end.
class ScriptServer {
 public:
  explicit ScriptServer(std::vector<std::string> args) {
    process_.start_announced(std::move(args), "server");
  }
  std::string url(const std::string& path) const { return process_.url(path); }

 private:
  ServerProcess process_;
};

}  // namespace tarnovek::testing
