// HTTPS through the launcher's HTTP client on Schannel, against the fixture's nginx on the
// Linux side, which offers HTTP/2 and HTTP/1.1. Shared connections ask for HTTP/2; whether
// they get it depends on Schannel offering ALPN (Windows 8.1 and later, not Wine), so either
// protocol passes here and the one nginx logged is recorded as the test's "protocol".
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "test_support.h"

namespace tarnovek::net {
namespace {

using namespace std::chrono_literals;

std::string https_folder() {
  return platform::path_join(wintest::helper("http"), "https");
}

std::string read_text(const std::string& name) {
  auto text = platform::read_whole_file(platform::path_join(https_folder(), name));
  return text ? *text : std::string();
}

struct Logged {
  std::string uri;
  int status = 0;
  unsigned long long connection = 0;
  std::string protocol;
};

std::vector<Logged> access_log() {
  std::vector<Logged> requests;
  std::istringstream lines(read_text("access.log"));
  for (std::string line; std::getline(lines, line);) {
    Logged request;
    if (std::istringstream(line) >> request.uri >> request.status >> request.connection >>
        request.protocol) {
      requests.push_back(request);
    }
  }
  return requests;
}

// Four threads at once, two requests each, on one set of shared connections: every body
// arrives whole, all on one protocol; on HTTP/2 as streams of a single connection, on HTTP/1.1
// on at most the four connections allowed.
TEST(Https, SharedConnectionsFetchFromAServerThatOffersHttp2) {
  const std::string port = read_text("port.txt");
  ASSERT_FALSE(port.empty()) << "the HTTPS server of the fixture did not start";
  const std::string url =
      "https://127.0.0.1:" + port.substr(0, port.find_first_of("\r\n")) + "/hello.txt";
  const std::string expected = read_text("root\\hello.txt");
  const std::string own_root = read_text("cert.pem");
  ASSERT_FALSE(expected.empty());
  const std::size_t logged_before = access_log().size();

  HttpOptions options;
  options.root_certificates = own_root;
  options.connections = open_http_connections(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2; ++i) {
        auto response = http_get(url, options);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status(), 200);
        auto body = read_whole_body(*response);
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(*body, expected);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // nginx writes a request's line once the answer is sent, maybe just after the client read it.
  std::vector<Logged> logged;
  EXPECT_TRUE(wintest::wait_until(
      [&] {
        logged = access_log();
        return logged.size() >= logged_before + 8;
      },
      5s));
  std::set<unsigned long long> connections;
  std::set<std::string> protocols;
  for (std::size_t i = logged_before; i < logged.size(); ++i) {
    const Logged& request = logged[i];
    EXPECT_EQ(request.uri, "/hello.txt");
    EXPECT_EQ(request.status, 200);
    connections.insert(request.connection);
    protocols.insert(request.protocol);
  }
  ASSERT_EQ(protocols.size(), 1u);
  const std::string protocol = *protocols.begin();
  RecordProperty("protocol", protocol);
  std::cout << "nginx logged " << protocol << " on " << connections.size() << " connection(s)\n";
  if (protocol == "HTTP/2.0") {
    EXPECT_EQ(connections.size(), 1u);
  } else {
    EXPECT_EQ(protocol, "HTTP/1.1");
    EXPECT_LE(connections.size(), 4u);
  }
}

}  // namespace
}  // namespace tarnovek::net
