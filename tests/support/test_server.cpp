/*
 * Runs the Python test server and reads back what it was asked. The constructor builds the command
 * line and lets `ServerProcess` wait for the announced port; from then on the log file is the only
 * channel by which `requests()` sees the server's side.
 */
#include "test_server.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace tarnovek::testing {

namespace fs = std::filesystem;

TestServer::TestServer(const fs::path& root, const fs::path& log, std::optional<Tls> tls,
                       const std::string& script)
    : tls_(tls.has_value()), log_(log) {
  // Emptied before the server starts, so that no entry of an earlier run is counted and none of
  // this run is wiped.
  write_file(log, "");
  std::vector<std::string> args = {"/usr/bin/python3",
                                   script.empty() ? TARNOVEK_TEST_SERVER_SCRIPT : script,
                                   "--root",
                                   root.string(),
                                   "--log",
                                   log.string()};
  if (tls) {
    args.insert(args.end(), {"--cert", tls->certificate.string(), "--key", tls->key.string()});
  }
  process_.start_announced(std::move(args), "test server");
}

// The log holds one JSON value per line; a line that is not valid JSON makes `parse` throw.
std::vector<nlohmann::json> TestServer::requests() const {
  std::vector<nlohmann::json> entries;
  std::istringstream lines(read_file(log_));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

// The address also goes into subjectAltName as an IP entry, because TLS clients match an IP
// address there.
TestServer::Tls make_self_signed_certificate(const fs::path& folder) {
  TestServer::Tls tls{folder / "cert.pem", folder / "key.pem"};
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-keyout '" +
      tls.key.string() + "' -out '" + tls.certificate.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(run_shell(command), 0) << command;
  return tls;
}

}  // namespace tarnovek::testing
