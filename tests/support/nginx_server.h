// Debian's nginx as the real static server of the ranged-install tests: started per test on
// 127.0.0.1 with a configuration of the test's own (no root, no system service), serving a
// folder with ETag, Last-Modified, Range, If-Range and 206 as a real host sends them. Its
// access log gives each request's Range header, status, the body bytes it sent, and the
// connection and protocol it came on. Over HTTPS it offers HTTP/2 as well as HTTP/1.1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server_process.h"
#include "test_server.h"

namespace tarnovek::testing {

class NginxServer {
 public:
  struct Request {
    std::string uri;
    int status = 0;
    std::uint64_t body_bytes = 0;
    std::string range;             // "-" when none
    std::string if_range;          // "-" when none
    std::uint64_t connection = 0;  // nginx's serial number of the connection
    std::string protocol;          // "HTTP/1.1", "HTTP/2.0"
  };

  // Serves `root` at "/"; its files live in `work` (configuration, logs, pid file). With
  // `tls`: over HTTPS only, with that certificate.
  NginxServer(const std::filesystem::path& root, const std::filesystem::path& work,
              const std::optional<TestServer::Tls>& tls = std::nullopt);
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::string url(const std::string& path) const { return process_.url(path, tls_); }
  // Every request so far, oldest first (nginx writes its log line when the answer is sent).
  std::vector<Request> requests() const;
  std::uint64_t body_bytes_sent() const;
  void forget_requests() const;

 private:
  ServerProcess process_;
  std::filesystem::path work_;
  bool tls_ = false;
};

}  // namespace tarnovek::testing
