// The HTTP client against a real local server: request form, redirects, credentials, proxies,
// certificates and the time limits (with short limits here; the commands' own 30 s limits are
// exercised by the install tests).
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "fixture_files.h"
#include "net/http_status.h"
#include "net/url_text.h"
#include "nginx_server.h"
#include "test_server.h"

namespace tarnovek::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnovek::testing::NginxServer;
using tarnovek::testing::read_file;
using tarnovek::testing::ScratchDir;
using tarnovek::testing::TestServer;
using tarnovek::testing::write_file;

constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) ::unsetenv(name);
    fs::create_directories(root());
    write_file(root() / "small.bin", "hello from the server\n");
    write_file(root() / "a b \xc3\xa9.bin", "hello from the server\n");
    server_ = std::make_unique<TestServer>(root(), scratch_.path() / "requests.log");
  }

  fs::path root() const { return scratch_.path() / "serve"; }

  // The body of a GET, or "failed: " and its failure text.
  static std::string fetch(const std::string& url, const HttpOptions& options = {}) {
    auto response = http_get(url, options);
    if (!response) return "failed: " + response.error();
    if (response->status() != 200) return "status " + std::to_string(response->status());
    auto body = read_whole_body(*response);
    return body ? *body : "failed: " + body.error();
  }

  ScratchDir scratch_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(HttpClient, SendsOnlyHostAndAcceptHeaders) {
  EXPECT_EQ(fetch(server_->url("/files/small.bin")), "hello from the server\n");
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"],
            nlohmann::json::array(
                {nlohmann::json::array({"Host", "127.0.0.1:" + std::to_string(server_->port())}),
                 nlohmann::json::array({"accept", "*/*"})}));
}

TEST_F(HttpClient, LargeBodyReadInSmallPiecesArrivesWhole) {
  const std::string data = tarnovek::testing::noise(3 * 1024 * 1024 + 17, 7);
  write_file(root() / "large.bin", data);

  auto response = http_get(server_->url("/files/large.bin"));
  ASSERT_TRUE(response) << response.error();
  std::string body;
  char piece[1000];
  for (;;) {
    auto got = response->read(piece, sizeof piece);
    ASSERT_TRUE(got) << got.error();
    if (*got == 0) break;
    body.append(piece, *got);
  }
  EXPECT_TRUE(body == data) << "body differs, " << body.size() << " bytes";
}

TEST_F(HttpClient, StatusIsGivenBeforeTheBody) {
  auto response = http_get(server_->url("/status/404"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 404);
  EXPECT_EQ(status_line_text(response->status()), "404 Not Found");
}

TEST_F(HttpClient, FailureTexts) {
  const std::string base = server_->url("");
  struct Row {
    std::string url;
    std::string error;
  };
  const Row rows[] = {
      {"", "builder error"},
      {"not an address", "builder error"},
      {"http://", "builder error"},
      {"http://127.0.0.1:99999/", "builder error"},
      {"ftp://127.0.0.1/client.zip", "builder error for url (ftp://127.0.0.1/client.zip)"},
      {"http://127.0.0.1:1/client.zip",
       "error sending request for url (http://127.0.0.1:1/client.zip)"},
      // The password never shows up in a text.
      {"http://user:secret@127.0.0.1:1/c.zip",
       "error sending request for url (http://127.0.0.1:1/c.zip)"},
      {"http://tarnovek-test.invalid/c.zip",
       "error sending request for url (http://tarnovek-test.invalid/c.zip)"},
      {base + "/loop", "error following redirect for url (" + base + "/loop)"},
      // Eleven redirects: the eleventh (from /redirect/1/…) is one too many.
      {base + "/redirect/11/files/small.bin",
       "error following redirect for url (" + base + "/redirect/1/files/small.bin)"},
      {base + "/redirect-to?url=ftp://127.0.0.1/x",
       "error following redirect for url (" + base + "/redirect-to?url=ftp://127.0.0.1/x)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    auto response = http_get(row.url);
    ASSERT_FALSE(response) << "status " << response->status();
    EXPECT_EQ(response.error(), row.error);
  }
}

TEST_F(HttpClient, AddressesThatWork) {
  const std::string file = server_->url("/files/small.bin");
  const std::string rows[] = {
      file,
      "  \t" + file + " \r\n",                       // blanks around: taken like the address alone
      server_->url("/redirect/10/files/small.bin"),  // ten redirects are allowed
      server_->url("/redirect-to?url=/files/small.bin"),
      server_->url("/files/a b \xc3\xa9.bin"),  // sent as a%20b%20%C3%A9.bin
  };
  for (const std::string& url : rows) {
    SCOPED_TRACE(url);
    EXPECT_EQ(fetch(url), "hello from the server\n");
  }
  std::string sent = server_->requests().back()["path"];
  std::ranges::transform(sent, sent.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(sent, "/FILES/A%20B%20%C3%A9.BIN");
}

TEST_F(HttpClient, CredentialsGoOutAsBasicAuthorisationWithinTheOrigin) {
  const std::string port = std::to_string(server_->port());
  EXPECT_EQ(fetch("http://user:secret@127.0.0.1:" + port + "/auth/small.bin"),
            "hello from the server\n");
  EXPECT_EQ(fetch("http://user:s%65cret@127.0.0.1:" + port + "/redirect/2/auth/small.bin"),
            "hello from the server\n");
  EXPECT_EQ(server_->requests()[0]["headers"][1],
            (nlohmann::json{"Authorization", "Basic dXNlcjpzZWNyZXQ="}));

  // Another host: the credentials stay behind.
  EXPECT_EQ(fetch("http://user:secret@127.0.0.1:" + port +
                  "/redirect-to?url=http://localhost:" + port + "/auth/small.bin"),
            "status 401");
  auto last = server_->requests().back();
  EXPECT_EQ(last["path"], "/auth/small.bin");
  for (const auto& header : last["headers"]) EXPECT_NE(header[0], "Authorization");
}

TEST_F(HttpClient, ProxyFromEitherCaseOfTheVariables) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server_->port());
  const std::string target = "http://tarnovek-test.invalid/files/small.bin";
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(name);
    ::setenv(name, proxy.c_str(), 1);
    EXPECT_EQ(fetch(target), "hello from the server\n");
    ::unsetenv(name);
    auto last = server_->requests().back();
    EXPECT_EQ(last["proxied"], true);
    EXPECT_EQ(last["path"], target);
    // Nothing of ours beyond the accept header reaches the proxy either.
    EXPECT_EQ(last["headers"],
              nlohmann::json::parse(R"([["Host", "tarnovek-test.invalid"], ["accept", "*/*"]])"));
  }
}

TEST_F(HttpClient, ProxyExceptionsAndOtherSchemes) {
  const std::string file = server_->url("/files/small.bin");
  // A proxy for the other scheme is not used; NO_PROXY (either case) bypasses a dead proxy.
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  EXPECT_EQ(fetch(file), "hello from the server\n");
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    SCOPED_TRACE(name);
    ::setenv(name, "127.0.0.1", 1);
    EXPECT_EQ(fetch(file), "hello from the server\n");
    ::unsetenv(name);
  }
  EXPECT_EQ(fetch(file), "failed: " + std::string("error sending request for url (" + file + ")"));
}

TEST_F(HttpClient, HttpsIsCheckedAgainstTheGivenRootsOnly) {
  ScratchDir keys;
  auto tls = tarnovek::testing::make_self_signed_certificate(keys.path());
  TestServer secure(root(), keys.path() / "requests.log", tls);
  const std::string file = secure.url("/files/small.bin");

  EXPECT_EQ(fetch(file), "failed: " + std::string("error sending request for url (" + file + ")"));
  std::string own_root = read_file(tls.certificate);
  HttpOptions options;
  options.root_certificates = own_root;
  EXPECT_EQ(fetch(file, options), "hello from the server\n");
}

// Requests given the same connections, from several threads at once: over HTTP/1.1 each goes
// out on a connection an earlier one left open, at most as many as allowed; over HTTPS with
// HTTP/2 they are streams of one connection. Bodies larger than the client's buffer arrive
// whole while the other requests are read. Without shared connections each request has its own.
TEST_F(HttpClient, SharedConnectionsAreUsedAgainOrCarryHttp2Streams) {
  const std::string large = tarnovek::testing::noise(3'000'000, 5);
  write_file(root() / "large.bin", large);
  ScratchDir work;
  auto tls = tarnovek::testing::make_self_signed_certificate(work.path());
  const std::string own_root = read_file(tls.certificate);
  NginxServer plain(root(), work.path() / "plain");
  NginxServer secure(root(), work.path() / "secure", tls);

  // Four threads, three requests each; the connections used and their protocols.
  auto fetch_together = [&](const NginxServer& server, std::shared_ptr<HttpConnections> shared) {
    HttpOptions options;
    options.root_certificates = own_root;
    options.connections = std::move(shared);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(fetch(server.url("/large.bin"), options) == large);
      });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::uint64_t> connections;
    std::set<std::string> protocols;
    for (const auto& request : server.requests()) {
      connections.insert(request.connection);
      protocols.insert(request.protocol);
    }
    server.forget_requests();
    return std::pair(connections.size(), protocols);
  };

  using Protocols = std::set<std::string>;
  auto [plain_shared, plain_protocols] = fetch_together(plain, open_http_connections(4));
  EXPECT_LE(plain_shared, 4u);
  EXPECT_EQ(plain_protocols, Protocols{"HTTP/1.1"});
  auto [secure_shared, secure_protocols] = fetch_together(secure, open_http_connections(4));
  EXPECT_EQ(secure_shared, 1u);
  EXPECT_EQ(secure_protocols, Protocols{"HTTP/2.0"});
  auto [secure_own, own_protocols] = fetch_together(secure, nullptr);
  EXPECT_EQ(secure_own, 12u);
  EXPECT_EQ(own_protocols, Protocols{"HTTP/1.1"});
}

TEST_F(HttpClient, TimeLimits) {
  std::string data(64 * 1024, 'x');
  write_file(root() / "data.bin", data);
  // The server holds what is waited for until the client gives up: only the limit can end
  // the wait.
  HttpOptions head;
  head.head_timeout = 1s;
  const std::string slow_head = server_->url("/holdhead/data.bin");
  EXPECT_EQ(fetch(slow_head, head),
            "failed: " + std::string("error sending request for url (" + slow_head + ")"));

  HttpOptions piece;
  piece.piece_timeout = 1s;
  EXPECT_EQ(fetch(server_->url("/hold/data.bin"), piece),
            "failed: "
            "error decoding response body");
  // Data that keeps coming (a piece every tenth of a second) passes the per-piece limit
  // however long it takes in all ...
  EXPECT_EQ(fetch(server_->url("/steady/3/data.bin"), piece), data);
  // ... but not a limit for the whole body.
  HttpOptions whole;
  whole.piece_timeout = 0ms;
  whole.body_timeout = 1500ms;
  EXPECT_EQ(fetch(server_->url("/trickle/data.bin"), whole),
            "failed: "
            "error decoding response body");
  EXPECT_EQ(fetch(server_->url("/broken/data.bin")),
            "failed: "
            "error decoding response body");
}

TEST_F(HttpClient, RangeAndIfRangeAreSentOnlyWhenAskedFor) {
  auto whole = http_get(server_->url("/redirect/1/files/small.bin"));
  ASSERT_TRUE(whole) << whole.error();
  // The final response's fields, not the redirect's.
  const ResponseHeaders first = whole->headers();
  EXPECT_EQ(first.content_length, 22u);
  EXPECT_TRUE(is_strong_etag(first.etag)) << first.etag;
  EXPECT_FALSE(first.last_modified.empty());
  EXPECT_FALSE(first.content_range);

  struct Row {
    const char* name;
    std::string if_range;
    int status;
    std::string body;
  };
  const Row rows[] = {
      {"no validator", "", 206, "from the server\n"},
      {"same ETag", first.etag, 206, "from the server\n"},
      {"same date", first.last_modified, 206, "from the server\n"},
      {"other ETag", "\"changed\"", 200, "hello from the server\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpOptions options;
    options.range_from = 6;
    options.if_range = row.if_range;
    auto response = http_get(server_->url("/files/small.bin"), options);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), row.status);
    if (row.status == 206) {
      EXPECT_EQ(response->headers().content_range, (ContentRange{6, 21, 22}));
    }
    EXPECT_EQ(read_whole_body(*response).value_or("failed"), row.body);
    const nlohmann::json headers = server_->requests().back()["headers"];
    EXPECT_EQ(headers[2], (nlohmann::json{"Range", "bytes=6-"}));
    EXPECT_EQ(headers.size(), row.if_range.empty() ? 3u : 4u) << headers;
    if (!row.if_range.empty()) {
      EXPECT_EQ(headers[3], (nlohmann::json{"If-Range", row.if_range}));
    }
  }
  HttpOptions past_the_end;
  past_the_end.range_from = 22;
  auto unsatisfiable = http_get(server_->url("/files/small.bin"), past_the_end);
  ASSERT_TRUE(unsatisfiable) << unsatisfiable.error();
  EXPECT_EQ(unsatisfiable->status(), 416);
}

TEST_F(HttpClient, RetryAfterInSecondsOrAsADate) {
  auto retry_after = [&](const std::string& value) {
    auto response = http_get(server_->url("/status/503?retry-after=" + value));
    EXPECT_TRUE(response) << response.error();
    return response ? response->retry_after() : std::nullopt;
  };
  EXPECT_EQ(retry_after("7"), 7s);
  EXPECT_EQ(retry_after("0"), 0s);
  EXPECT_EQ(retry_after("Wed,%2021%20Oct%202015%2007:28:00%20GMT"), 0s);  // in the past
  EXPECT_EQ(retry_after("soon"), std::nullopt);
  auto plain = http_get(server_->url("/status/503"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->retry_after(), std::nullopt);

  // A date 20 s ahead, in the form servers send.
  std::time_t ahead = std::time(nullptr) + 20;
  char date[64];
  std::strftime(date, sizeof date, "%a,%%20%d%%20%b%%20%Y%%20%H:%M:%S%%20GMT", std::gmtime(&ahead));
  auto seconds = retry_after(date);
  ASSERT_TRUE(seconds);
  EXPECT_GE(*seconds, 18s);
  EXPECT_LE(*seconds, 20s);
}

// A stop request ends a wait for a body that the server holds back, with no time limit that
// could end it instead.
TEST_F(HttpClient, StopRequestEndsAWait) {
  write_file(root() / "data.bin", std::string(64 * 1024, 'x'));
  std::atomic<bool> stop{false};
  HttpOptions options;
  options.piece_timeout = 0ms;
  options.stop_requested = [&stop] { return stop.load(); };
  auto response = http_get(server_->url("/hold/data.bin"), options);
  ASSERT_TRUE(response) << response.error();
  // The head has come: whatever the body's first half, the rest never comes on its own.
  stop = true;
  auto body = read_whole_body(*response);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "error decoding response body");
}

TEST(ResponseHeaders, ContentRangeForms) {
  const std::pair<const char*, std::optional<ContentRange>> rows[] = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
      {"Bytes 5-9/10\r\n", ContentRange{5, 9, 10}},
      {"bytes 9-5/10", std::nullopt},   // last before first
      {"bytes 5-10/10", std::nullopt},  // past the total
      {"bytes */10", std::nullopt},     // what a 416 sends
      {"bytes 5-/10", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes 0-1/99999999999999999999", std::nullopt},
  };
  for (const auto& [text, range] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_content_range(text), range);
  }
}

TEST(ResponseHeaders, OnlyTheLastHeadCountsAndOnlyStrongTagsAreStrong) {
  ResponseHeaders headers;
  for (const char* line : {"HTTP/1.1 302 Found\r\n", "ETag: \"old\"\r\n", "Content-Length: 0\r\n",
                           "HTTP/1.1 200 OK\r\n", "etag:  W/\"weak\" \r\n",
                           "LAST-MODIFIED: Wed, 21 Oct 2015 07:28:00 GMT\r\n", "\r\n"}) {
    take_header_line(line, headers);
  }
  EXPECT_EQ(headers.etag, "W/\"weak\"");
  EXPECT_FALSE(is_strong_etag(headers.etag));
  EXPECT_TRUE(is_strong_etag("\"v1\""));
  EXPECT_EQ(headers.last_modified, "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_FALSE(headers.content_length);
}

TEST(HttpStatus, ReasonPhrases) {
  const std::pair<int, std::string> rows[] = {
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {418, "418 <unknown status code>"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : rows) {
    SCOPED_TRACE(status);
    EXPECT_EQ(status_line_text(status), text);
  }
}

TEST(UrlText, CleansLikeTheWhatwgParser) {
  const std::pair<std::string, std::string> rows[] = {
      {"http://a/b", "http://a/b"},
      {"   http://a/b   ", "http://a/b"},
      {std::string("\0\x1f http://a/b\x01", 14), "http://a/b"},
      {"http://a/\tb\r\n", "http://a/b"},
      {"   ", ""},
      {"\xc2\xa0http://a/b", "\xc2\xa0http://a/b"},  // no-break space is not trimmed here
  };
  for (const auto& [text, cleaned] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(clean_address_text(text), cleaned);
  }
}

}  // namespace
}  // namespace tarnovek::net
