// One HTTP GET with the launcher's fixed client settings, read as a pull stream.
//
// Every call builds its own client: no cookie or cache is shared between calls or with the
// page, and no connection either unless the calls are given the same HttpConnections. The request
// carries "accept: */*" and no other header of ours; a user name and password in the address go out
// as Basic authorisation (dropped when a redirect leaves the origin); redirects (301, 302, 303,
// 307, 308) are followed up to 10 times; HTTPS is checked against the built-in root certificates
// only; proxies come from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY in upper or lower case. A
// resumed download adds "Range" and "If-Range" when it asks for them, and nothing else.
//
// Failure descriptions: "builder error" (the text is no usable address, followed by
// " for url (…)" when it parsed but names no http or https address), "error sending request for
// url (…)" (name, connection, TLS, no response head in time), "error following redirect for
// url (…)" (more than 10 redirects, or a redirect that cannot be followed), and
// "error decoding response body" for a body that breaks off or stalls. Addresses in these texts
// never carry a password.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/response_headers.h"
#include "platform/result.h"

namespace tarnovek::net {

// Connections kept open between requests and shared by every request made with them, from any
// thread at once: at most `most_per_host` to one host, each used again by the next request to
// its host instead of a new connection (a new TCP and TLS handshake and slow start). Over HTTPS,
// where the server offers HTTP/2, the requests run as streams of one connection. Made by
// open_http_connections; it lives until its last request and its last holder are gone.
class HttpConnections;
std::shared_ptr<HttpConnections> open_http_connections(unsigned most_per_host);

struct HttpOptions {
  // From sending the request until the head of the final response has arrived.
  std::chrono::milliseconds head_timeout{30'000};
  // Longest wait for the next piece of the body, counted afresh for every piece; 0: no limit.
  std::chrono::milliseconds piece_timeout{30'000};
  // The whole body, counted from the first read; 0: no limit.
  std::chrono::milliseconds body_timeout{0};
  // PEM roots that HTTPS servers are checked against. Empty: the built-in set. Only tests
  // pass their own, to reach a server whose certificate they made.
  std::string_view root_certificates;
  // Asks for the body from this byte on: "Range: bytes=<range_from>-". Not sent when unset.
  std::optional<std::uint64_t> range_from;
  // With range_from: "If-Range: <if_range>" (a strong ETag or an HTTP date), so that a resource
  // that changed comes back whole (200) instead of as a piece of the new one.
  std::string if_range;
  // With range_from: the last byte wanted, "Range: bytes=<range_from>-<range_to>".
  std::optional<std::uint64_t> range_to;
  // Instead of range_from: the resource's last bytes, "Range: bytes=-<range_suffix>".
  std::optional<std::uint64_t> range_suffix;
  // Instead of range_from: several ranges in one request, "Range: bytes=<range_list>" (such as
  // "0-99,200-299"), with If-Range as for range_from. A server that answers them sends a
  // multipart/byteranges body.
  std::string range_list;
  // Polled at least every tenth of a second while waiting for the head or the body; once it
  // answers true the wait ends at once with the failure text of that wait.
  std::function<bool()> stop_requested;
  // Set: the request uses (and leaves open) these connections. Unset: a connection of its own,
  // over HTTP/1.1, closed with the response.
  std::shared_ptr<HttpConnections> connections;
};

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  // Status code of the final response, after redirects.
  int status() const;

  // ETag, Last-Modified, Content-Length, Content-Range and Retry-After of the final response.
  const ResponseHeaders& headers() const;

  // Retry-After of the final response in seconds from now (delay-seconds or an HTTP date; a
  // date in the past is 0); nothing when absent or unreadable.
  std::optional<std::chrono::seconds> retry_after() const;

  // Copies the next bytes of the body into `buffer` (at most `capacity`), waiting for them
  // within the limits; 0 at the end of the body. Failure: "error decoding response body".
  Result<std::size_t> read(char* buffer, std::size_t capacity);

  // After the last byte the reader expects: waits a moment for libcurl to see the body end, so that
  // its connection stays open for the next request instead of being closed mid-answer. Bytes beyond
  // are not read.
  void finish();

  struct Transfer;

 private:
  friend Result<HttpResponse> http_get(std::string_view url, const HttpOptions& options);
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

// Sends the GET and waits for the head of the final response. The body is not read yet.
Result<HttpResponse> http_get(std::string_view url, const HttpOptions& options = {});

// Reads the rest of the body into memory. Failure as for HttpResponse::read.
Result<std::string> read_whole_body(HttpResponse& response);

}  // namespace tarnovek::net
