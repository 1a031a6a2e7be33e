// A real HTTP server for the download tests: test_server.py on 127.0.0.1, started per test.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "server_process.h"

namespace tarnovek::testing {

class TestServer {
 public:
  struct Tls {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };

  // Serves files from `root` and logs requests to `log`. Aborts the test on failure.
  // `script` picks another server of the same command line (--root, --log; "PORT <n>").
  TestServer(const std::filesystem::path& root, const std::filesystem::path& log,
             std::optional<Tls> tls = std::nullopt, const std::string& script = "");
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return process_.port(); }
  // "http://127.0.0.1:<port><path>" (https with TLS).
  std::string url(const std::string& path) const { return process_.url(path, tls_); }
  // Every request so far, oldest first.
  std::vector<nlohmann::json> requests() const;

 private:
  ServerProcess process_;
  bool tls_ = false;
  std::filesystem::path log_;
};

// Makes a certificate and key for 127.0.0.1 with openssl, signed by nobody else.
TestServer::Tls make_self_signed_certificate(const std::filesystem::path& folder);

}  // namespace tarnovek::testing
