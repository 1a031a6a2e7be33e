// The HTTP client against a real local server: request form, redirects, credentials, proxies,
// certificates and the time limits (with short limits here; the commands' own 30 s limits are
// exercised by the install tests).
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>

#include "net/http_status.h"
#include "net/url_text.h"
#include "test_server.h"

namespace tarnovek::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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
  std::string data(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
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

TEST_F(HttpClient, TimeLimits) {
  std::string data(64 * 1024, 'x');
  write_file(root() / "data.bin", data);
  HttpOptions head;
  head.head_timeout = 1s;
  const std::string slow_head = server_->url("/slowhead/3/data.bin");
  EXPECT_EQ(fetch(slow_head, head),
            "failed: " + std::string("error sending request for url (" + slow_head + ")"));

  HttpOptions piece;
  piece.piece_timeout = 1s;
  EXPECT_EQ(fetch(server_->url("/pause/3/data.bin"), piece),
            "failed: "
            "error decoding response body");
  // Data that keeps coming passes the per-piece limit however long it takes in all ...
  EXPECT_EQ(fetch(server_->url("/steady/3/data.bin"), piece), data);
  // ... but not a limit for the whole body.
  HttpOptions whole;
  whole.piece_timeout = 0ms;
  whole.body_timeout = 1500ms;
  EXPECT_EQ(fetch(server_->url("/steady/3/data.bin"), whole),
            "failed: "
            "error decoding response body");
  EXPECT_EQ(fetch(server_->url("/broken/data.bin")),
            "failed: "
            "error decoding response body");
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
