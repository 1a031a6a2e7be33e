// Debian's nginx as the real static server of the ranged-install tests: started per test on
// 127.0.0.1 with a configuration of the test's own (no root, no system service), serving a
// folder with ETag, Last-Modified, Range, If-Range and 206 as a real host sends them. Its
// access log gives each request's Range header, status and the body bytes it sent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnovek::testing {

class NginxServer {
 public:
  struct Request {
    std::string uri;
    int status = 0;
    std::uint64_t body_bytes = 0;
    std::string range;     // "-" when none
    std::string if_range;  // "-" when none
  };

  // Serves `root` at "/"; its files live in `work` (configuration, logs, pid file).
  NginxServer(const std::filesystem::path& root, const std::filesystem::path& work);
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer();

  std::string url(const std::string& path) const;
  // Every request so far, oldest first (nginx writes its log line when the answer is sent).
  std::vector<Request> requests() const;
  std::uint64_t body_bytes_sent() const;
  void forget_requests() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path work_;
};

// A server script that prints "PORT <n>" once listening, run with `args`; killed at the end.
class ScriptServer {
 public:
  explicit ScriptServer(const std::vector<std::string>& args);
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;
  ~ScriptServer();
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tarnovek::testing
