/*
 * Runs nginx for one test and reads back what it served from its access log. The constructor hands
 * process_ a function that writes the configuration for a given port and returns the command line.
 * The log format set there is the one requests() parses, so the two must change together;
 * body_bytes_sent() adds up those parsed entries.
 */
#include "nginx_server.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_server.h"

namespace tarnovek::testing {

namespace fs = std::filesystem;

NginxServer::NginxServer(const fs::path& root, const fs::path& work,
                         const std::optional<TestServer::Tls>& tls)
    : work_(work), tls_(tls.has_value()) {
  // nginx creates the last folder of each temp path itself, but not a missing parent.
  fs::create_directories(work / "temp");
  const std::string w = work.string();
  auto command_for = [&](int port) {
    std::ostringstream conf;
    // One process (no workers to switch users), everything under `work`.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "error_log " << w << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format ranged '$uri $status $body_bytes_sent \"$http_range\" "
            "\"$http_if_range\" $connection $server_protocol';\n"
         << "  access_log " << w << "/access.log ranged;\n"
         << "  client_body_temp_path " << w << "/temp/body;\n"
         << "  proxy_temp_path " << w << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << w << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << w << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << w << "/temp/scgi;\n"
         << "  types { application/zip zip; }\n"
         << "  server {\n    listen 127.0.0.1:" << port;
    if (tls) {
      conf << " ssl http2;\n    ssl_certificate " << tls->certificate.string()
           << ";\n    ssl_certificate_key " << tls->key.string();
    }
    // The leading semicolon ends whichever directive is still open: listen without TLS,
    // ssl_certificate_key with it.
    conf << ";\n    root " << root.string() << ";\n  }\n}\n";
    write_file(work / "nginx.conf", conf.str());
    write_file(work / "access.log", "");
    return std::vector<std::string>{
        "/usr/sbin/nginx",         "-p", w, "-e", w + "/error.log", "-c", w + "/nginx.conf", "-g",
        "pid " + w + "/nginx.pid;"};
  };
  if (!process_.start_on_free_port(command_for, 5)) {
    ADD_FAILURE() << "nginx did not start: " << read_file(work / "error.log");
  }
}

std::vector<NginxServer::Request> NginxServer::requests() const {
  std::vector<Request> requests;
  std::istringstream lines(read_file(work_ / "access.log"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Request request;
    fields >> request.uri >> request.status >> request.body_bytes;
    std::string rest;
    // The rest is split at its quotes, not at spaces, since a Range list may contain spaces. From
    // /a.zip 206 100 "bytes=0-99" "-" 3 HTTP/1.1 come range bytes=0-99, if_range -, connection 3
    // and protocol HTTP/1.1.
    std::getline(fields, rest);
    auto first = rest.find('"');
    auto second = rest.find('"', first + 1);
    auto third = rest.find('"', second + 1);
    auto fourth = rest.find('"', third + 1);
    if (fourth == std::string::npos) continue;
    request.range = rest.substr(first + 1, second - first - 1);
    request.if_range = rest.substr(third + 1, fourth - third - 1);
    std::istringstream(rest.substr(fourth + 1)) >> request.connection >> request.protocol;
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
  // The file is emptied in place, not replaced: nginx keeps it open for appending, so later lines
  // start again at the top.
  write_file(work_ / "access.log", "");
}

}  // namespace tarnovek::testing
