/*
 * Starts server processes for the tests and turns what they write back into values. Both classes
 * go through spawn() and stop(), so a server is a direct child that is killed and reaped with its
 * object. port_ leaves 0 only when the server accepts a connection (NginxServer) or prints its
 * port (ScriptServer), and url() is built from it. A failed start is reported through ADD_FAILURE,
 * not thrown, so the test body still runs. The access log in the work folder is the only store of
 * nginx's requests: requests() parses it anew on each call.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "test_server.h"

extern char** environ;

namespace tarnovek::testing {

namespace fs = std::filesystem;

namespace {

// A port nobody listens on now (nginx needs a number in its configuration).
int free_port() {
  // The port in the zeroed address is 0, so bind() lets the kernel pick a free one and
  // getsockname() reads it back. The socket is closed before nginx binds the number, so another
  // process can take it in between; the constructor's retries cover that.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// posix_spawn does not search PATH, so args[0] must be a path. args is a copy owned here, which
// keeps the argv pointers valid until the call returns. A negative stdout_fd leaves the child with
// the parent's stdout.
pid_t spawn(std::vector<std::string> args, int stdout_fd) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

void stop(pid_t pid) {
  // spawn() answers -1 on failure, and kill(-1, ...) would signal every process this user may
  // signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

NginxServer::NginxServer(const fs::path& root, const fs::path& work) : work_(work) {
  // nginx creates the last folder of each temp path itself, but not its parent.
  fs::create_directories(work / "temp");
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    int port = free_port();
    std::ostringstream conf;
    const std::string w = work.string();
    // One process (no workers to switch users), everything under `work`.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "error_log " << w << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format ranged '$uri $status $body_bytes_sent \"$http_range\" "
            "\"$http_if_range\"';\n"
         << "  access_log " << w << "/access.log ranged;\n"
         << "  client_body_temp_path " << w << "/temp/body;\n"
         << "  proxy_temp_path " << w << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << w << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << w << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << w << "/temp/scgi;\n"
         << "  types { application/zip zip; }\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
         << ";\n  }\n}\n";
    write_file(work / "nginx.conf", conf.str());
    write_file(work / "access.log", "");
    // -e and the pid directive keep the start off the default log and pid paths, which an ordinary
    // user usually may not write.
    pid_ = spawn({"/usr/sbin/nginx", "-p", w, "-e", w + "/error.log", "-c", w + "/nginx.conf", "-g",
                  "pid " + w + "/nginx.pid;"},
                 -1);
    for (int wait = 0; wait < 100 && pid_ > 0; ++wait) {
      if (accepts_connections(port)) {
        port_ = port;
        break;
      }
      int status = 0;
      // An exited child is reaped by this call, so pid_ must become -1: the number may be reused,
      // and stop() must not signal its new owner.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // the port was taken meanwhile: another one
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0) stop(pid_);
  }
  if (port_ == 0) ADD_FAILURE() << "nginx did not start: " << read_file(work / "error.log");
}

NginxServer::~NginxServer() {
  stop(pid_);
}

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<NginxServer::Request> NginxServer::requests() const {
  std::vector<Request> requests;
  std::istringstream lines(read_file(work_ / "access.log"));
  for (std::string line; std::getline(lines, line);) {
    // Example: /a.zip 206 100 "bytes=0-99" "-" gives the uri, status 206 and 100 body bytes; the
    // rest holds the two quoted headers. nginx logs a quote inside a value as \x22, so a quoted
    // ETag adds nothing to the four quotes.
    std::istringstream fields(line);
    Request request;
    fields >> request.uri >> request.status >> request.body_bytes;
    std::string rest;
    std::getline(fields, rest);
    auto first = rest.find('"');
    auto second = rest.find('"', first + 1);
    auto third = rest.find('"', second + 1);
    auto fourth = rest.find('"', third + 1);
    if (fourth == std::string::npos) continue;
    request.range = rest.substr(first + 1, second - first - 1);
    request.if_range = rest.substr(third + 1, fourth - third - 1);
    requests.push_back(request);
  }
  return requests;
}

std::uint64_t NginxServer::body_bytes_sent() const {
  std::uint64_t sum = 0;
  for (const auto& request : requests()) sum += request.body_bytes;
  return sum;
}

void NginxServer::forget_requests() const {
  // nginx keeps the log open for appending, so the same file can be truncated while it runs and
  // its next line lands at the start.
  write_file(work_ / "access.log", "");
}

ScriptServer::ScriptServer(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = spawn(args, out[1]);
  ::close(out[1]);
  std::string line;
  pollfd ready{out[0], POLLIN, 0};
  // The line may arrive in pieces, so reading goes on to the newline. The parent's write end is
  // already closed, so a child that dies gives end of file instead of a ten-second wait.
  while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&ready, 1, 10'000) > 0) {
    char buffer[64];
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (line.rfind("PORT ", 0) != 0) {
    ADD_FAILURE() << "server did not start: " << line;
    return;
  }
  port_ = std::atoi(line.c_str() + 5);
}

ScriptServer::~ScriptServer() {
  stop(pid_);
}

std::string ScriptServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tarnovek::testing
