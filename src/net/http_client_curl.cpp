// The HTTP client on libcurl's multi interface, driven from the callers' threads.
//
// Redirects are followed here rather than by libcurl, so that every hop gets the proxy that
// belongs to its scheme and credentials never travel to another origin. The body is pulled:
// libcurl hands pieces to a fixed buffer, and when the reader has not yet taken the last one
// the transfer is paused, so memory stays fixed however large the body is.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "net/http_client.h"
#include "net/proxy_env.h"
#include "net/root_certificates.h"
#include "net/url_text.h"

namespace tarnovek::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr std::string_view kBodyError = "error decoding response body";
// What libcurl receives from the socket at once: large reads make fewer system calls and
// fewer turns of libcurl's loop per megabyte.
constexpr long kReceiveSize = 256 * 1024;
// Room for one whole receive (handed over in pieces of at most CURL_MAX_WRITE_SIZE) and more,
// so the transfer pauses seldom while the reader takes smaller bites.
constexpr std::size_t kBufferSize = 2 * kReceiveSize;
// How long a body whose expected bytes were all read may take to end (HttpResponse::finish).
constexpr auto kFinishWait = std::chrono::milliseconds(500);

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
};

std::string for_url(std::string_view what, const std::string& url) {
  std::string text(what);
  text.append(" for url (").append(url).append(")");
  return text;
}

// An http or https address, split the way the request needs it.
struct Address {
  std::string url;  // without user name and password: what is requested and shown
  std::string scheme;
  std::string host;
  std::string port;
  std::string user;  // percent-decoded
  std::string password;
  bool has_credentials = false;
};

std::string part(CURLU* url, CURLUPart which, unsigned flags) {
  CurlText value;
  if (curl_url_get(url, which, &value.text, flags) != CURLUE_OK || value.text == nullptr) {
    return {};
  }
  return value.text;
}

// "builder error" when the text is no address; "builder error for url (…)" when it is one
// but not of http or https.
Result<Address> parse_address(const std::string& text) {
  UrlHandle url;
  if (url.handle == nullptr) return fail("builder error");
  // Blanks and non-ASCII inside the address are percent-encoded on the way in, as a browser's
  // address parser does, instead of making the address unusable.
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  if (curl_url_set(url.handle, CURLUPART_URL, text.c_str(), kFlags) != CURLUE_OK) {
    return fail("builder error");
  }
  Address address;
  address.scheme = part(url.handle, CURLUPART_SCHEME, 0);
  address.host = part(url.handle, CURLUPART_HOST, 0);
  address.port = part(url.handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  CurlText user, password;
  curl_url_get(url.handle, CURLUPART_USER, &user.text, CURLU_URLDECODE);
  curl_url_get(url.handle, CURLUPART_PASSWORD, &password.text, CURLU_URLDECODE);
  address.has_credentials = (user.text != nullptr && user.text[0] != '\0') ||
                            (password.text != nullptr && password.text[0] != '\0');
  if (user.text != nullptr) address.user = user.text;
  if (password.text != nullptr) address.password = password.text;
  // The credentials go out as a header of their own and must never show up in a text.
  curl_url_set(url.handle, CURLUPART_USER, nullptr, 0);
  curl_url_set(url.handle, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.handle, CURLUPART_OPTIONS, nullptr, 0);
  address.url = part(url.handle, CURLUPART_URL, 0);
  if (address.url.empty()) return fail("builder error");
  if (address.scheme != "http" && address.scheme != "https") {
    return fail(for_url("builder error", address.url));
  }
  if (address.host.empty()) return fail(for_url("builder error", address.url));
  return address;
}

bool same_origin(const Address& a, const Address& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// TLS back ends without certificate folders (Schannel) refuse the option outright, which
// leaves nothing to switch off.
bool no_folder(CURLcode set) {
  return set == CURLE_OK || set == CURLE_NOT_BUILT_IN;
}

// HTTP/2 over TLS where offered (a libcurl built without HTTP/2 refuses it: HTTP/1.1 then),
// or HTTP/1.1 only.
bool set_http_version(CURL* easy, bool offer_http2) {
  if (offer_http2 &&
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS) == CURLE_OK) {
    return true;
  }
  return curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// A multi handle and the connections it keeps, driven by whichever of its requests' readers is
// waiting: that reader runs libcurl for every request of the handle, and the others wait for
// it, so the handle is only ever used by one thread at a time. Every field of the requests that
// libcurl's callbacks touch is guarded by `mutex`.
class HttpConnections {
 public:
  HttpConnections(unsigned most_per_host, bool shared) : shared_(shared) {
    multi_ = curl_multi_init();
    if (multi_ != nullptr && shared) {
      curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(most_per_host));
      curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    }
  }
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;
  ~HttpConnections() {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  CURLM* multi() const { return multi_; }
  bool shared() const { return shared_; }
  // libcurl failed as a whole: no request of the handle gets any further.
  bool broken() const { return broken_; }
  std::mutex& mutex() { return mutex_; }

  // Waits (holding `lock`) until no reader runs libcurl, ending the wait for the network of
  // the one that does: then the handle and its requests may be changed.
  void take_over(std::unique_lock<std::mutex>& lock) {
    while (pumping_) {
      curl_multi_wakeup(multi_);
      turned_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  // One turn for a reader waiting up to `wait` ms (holding `lock`): runs libcurl and waits for
  // the network when no other reader does, or else waits for that reader's turn to end.
  template <class Ready>
  void turn(std::unique_lock<std::mutex>& lock, int wait, Ready ready);

 private:
  void perform();

  CURLM* multi_ = nullptr;
  bool shared_ = false;
  std::mutex mutex_;
  std::condition_variable turned_;
  bool pumping_ = false;
  bool broken_ = false;
};

std::shared_ptr<HttpConnections> open_http_connections(unsigned most_per_host) {
  init_curl_once();
  return std::make_shared<HttpConnections>(std::max(1u, most_per_host), true);
}

struct HttpResponse::Transfer {
  explicit Transfer(std::shared_ptr<HttpConnections> pool) : connections(std::move(pool)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    {
      std::unique_lock lock(connections->mutex());
      connections->take_over(lock);
      if (easy != nullptr && attached) curl_multi_remove_handle(connections->multi(), easy);
      if (easy != nullptr) curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
  }

  bool add_header(const std::string& line) {
    curl_slist* more = curl_slist_append(headers, line.c_str());
    if (more == nullptr) return false;
    headers = more;
    return true;
  }

  // Configures what stays the same on every hop.
  bool configure(std::string_view roots, const HttpOptions& options) {
    // libcurl's own CONNECT request would otherwise carry "Proxy-Connection" of its own.
    if (!add_header("accept: */*") || !add_header("Proxy-Connection:")) return false;
    if (options.range_suffix &&
        !add_header("Range: bytes=-" + std::to_string(*options.range_suffix))) {
      return false;
    }
    if (options.range_from) {
      std::string last = options.range_to ? std::to_string(*options.range_to) : "";
      if (!add_header("Range: bytes=" + std::to_string(*options.range_from) + "-" + last)) {
        return false;
      }
      if (!options.if_range.empty() && !add_header("If-Range: " + options.if_range)) return false;
    } else if (!options.range_list.empty()) {
      if (!add_header("Range: bytes=" + options.range_list)) return false;
      if (!options.if_range.empty() && !add_header("If-Range: " + options.if_range)) return false;
    }
    // Shared connections offer HTTP/2 to HTTPS servers (start_hop lets a request wait for a
    // connection that may carry it as another stream).
    const bool shared = connections->shared();
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
    bool ok = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PRIVATE, this) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              set_http_version(easy, shared) &&
              curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveSize) == CURLE_OK &&
              // Only the built-in roots: no bundle file and no certificate folder of the
              // system, whatever libcurl was built to look at.
              curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
              no_folder(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr)) &&
              curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob) == CURLE_OK &&
              no_folder(curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr)) &&
              curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
    return ok;
  }

  // Points the handle at `address` and starts the request.
  bool start_hop(const Address& address, bool send_credentials) {
    ProxyChoice proxy = proxy_from_environment(address.scheme);
    std::unique_lock lock(connections->mutex());
    connections->take_over(lock);
    // Over HTTPS a request waits for a connection being opened to learn whether it carries
    // HTTP/2 streams, rather than open one more. Plain HTTP never does: there a wait would
    // only hold the request until a server that closes each connection after its answer has
    // sent the whole answer, one request at a time.
    const long wait_for_streams = connections->shared() && address.scheme == "https" ? 1L : 0L;
    // Empty strings tell libcurl to use no proxy and to read no variable itself.
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, address.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PIPEWAIT, wait_for_streams) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.no_proxy.c_str()) == CURLE_OK;
    if (!ok) return false;
    if (send_credentials) {
      ok = curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_USERNAME, address.user.c_str()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_PASSWORD, address.password.c_str()) == CURLE_OK;
    } else {
      ok = curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr) == CURLE_OK;
    }
    if (!ok) return false;
    head_complete = false;
    head_status = 0;
    done = false;
    result = CURLE_OK;
    begin = end = 0;
    if (curl_multi_add_handle(connections->multi(), easy) != CURLM_OK) return false;
    attached = true;
    return true;
  }

  // Ends the hop before the next one.
  void stop_hop() {
    std::unique_lock lock(connections->mutex());
    connections->take_over(lock);
    resume(lock);
    if (attached) curl_multi_remove_handle(connections->multi(), easy);
    attached = false;
  }

  // The redirect's target of a final head, without ending the hop.
  std::optional<std::string> redirect_target() {
    if (!is_followed_redirect(head_status)) return std::nullopt;
    std::unique_lock lock(connections->mutex());
    connections->take_over(lock);
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
      return std::nullopt;
    }
    return std::string(location);
  }

  // Runs libcurl (or waits for the reader who does) until `ready()` holds, the transfer has
  // ended, or `deadline` has passed. False only when the deadline passed (or a stop was asked
  // for) first. Called and returns with `lock` held.
  template <class Ready>
  bool pump(std::unique_lock<std::mutex>& lock, Ready ready, Clock::time_point deadline) {
    for (;;) {
      if (ready() || done) return true;
      if (connections->broken()) {
        done = true;
        result = CURLE_FAILED_INIT;
        return true;
      }
      auto now = Clock::now();
      if (now >= deadline) return false;
      if (stop_requested) {
        // Not under the lock: the caller's own test may wait for locks of its own.
        lock.unlock();
        bool stop = stop_requested();
        lock.lock();
        if (stop) return false;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      int wait = static_cast<int>(std::min<std::int64_t>(left, stop_requested ? 100 : 1000));
      connections->turn(lock, wait, [&] { return ready() || done; });
    }
  }

  // Marks the end of each response head; interim (1xx) heads do not count.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    take_header_line(line, self->response_headers);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 || code < 100) {
        self->head_complete = true;
        self->head_status = code;
      }
    }
    return length;
  }

  // Keeps a piece when it fits in the buffer; otherwise pauses until the reader made room.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (length > self->buffer.size() - self->end && self->begin > 0) {
      std::memmove(self->buffer.data(), self->buffer.data() + self->begin, self->end - self->begin);
      self->end -= self->begin;
      self->begin = 0;
    }
    if (length > self->buffer.size() - self->end) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    std::memcpy(self->buffer.data() + self->end, data, length);
    self->end += length;
    return length;
  }

  Result<std::size_t> read(char* out, std::size_t capacity) {
    auto now = Clock::now();
    if (!body_started) {
      body_started = true;
      if (body_timeout.count() > 0) body_deadline = now + body_timeout;
    }
    std::unique_lock lock(connections->mutex());
    if (!done && now >= body_deadline) return fail(std::string(kBodyError));
    if (begin == end && !done) {
      Clock::time_point deadline = body_deadline;
      if (piece_timeout.count() > 0) deadline = std::min(deadline, now + piece_timeout);
      if (!wait_for_body(lock, deadline)) return fail(std::string(kBodyError));
    }
    if (begin != end) {
      std::size_t n = std::min(capacity, end - begin);
      std::memcpy(out, buffer.data() + begin, n);
      begin += n;
      if (begin == end) begin = end = 0;
      return n;
    }
    if (result != CURLE_OK) return fail(std::string(kBodyError));
    return std::size_t{0};
  }

  void finish() {
    std::unique_lock lock(connections->mutex());
    if (done || begin != end) return;
    // The end comes with the last bytes or right after them: a server that holds it back
    // costs its connection, not the install's time.
    wait_for_body(lock, Clock::now() + kFinishWait);
  }

  // Lets a transfer paused for want of room go on (holding `lock`): libcurl hands over what it
  // held back, through on_body, at once.
  void resume(std::unique_lock<std::mutex>& lock) {
    if (!paused) return;
    connections->take_over(lock);
    paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT);
  }

  // With the buffer empty: waits until more of the body or its end has come. False when
  // `deadline` passed (or a stop was asked for) first.
  bool wait_for_body(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    resume(lock);
    return pump(
        lock, [this] { return begin != end; }, deadline);
  }

  // Declared first, so that it outlives the handle that it holds.
  std::shared_ptr<HttpConnections> connections;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  bool attached = false;

  // Guarded by the connections' mutex from the first hop on.
  bool head_complete = false;
  long head_status = 0;
  bool done = false;
  CURLcode result = CURLE_OK;
  ResponseHeaders response_headers;
  bool paused = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::array<char, kBufferSize> buffer{};

  // The reader's own.
  int status = 0;
  std::function<bool()> stop_requested;
  std::chrono::milliseconds piece_timeout{0};
  std::chrono::milliseconds body_timeout{0};
  bool body_started = false;
  Clock::time_point body_deadline = Clock::time_point::max();
};

template <class Ready>
void HttpConnections::turn(std::unique_lock<std::mutex>& lock, int wait, Ready ready) {
  if (pumping_) {
    turned_.wait_for(lock, std::chrono::milliseconds(wait));
    return;
  }
  pumping_ = true;
  perform();
  // Other readers whose bytes just came take them while this one waits for the network.
  turned_.notify_all();
  if (!ready()) {
    lock.unlock();
    curl_multi_poll(multi_, nullptr, 0, wait, nullptr);
    lock.lock();
  }
  pumping_ = false;
  turned_.notify_all();
}

void HttpConnections::perform() {
  int running = 0;
  if (curl_multi_perform(multi_, &running) != CURLM_OK) broken_ = true;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    HttpResponse::Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    if (transfer == nullptr) continue;
    transfer->done = true;
    transfer->result = message->data.result;
  }
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const {
  return transfer_->status;
}

const ResponseHeaders& HttpResponse::headers() const {
  return transfer_->response_headers;
}

std::optional<std::chrono::seconds> HttpResponse::retry_after() const {
  const std::string& value = transfer_->response_headers.retry_after;
  if (auto seconds = parse_count(value)) {
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(
        std::min<std::uint64_t>(*seconds, std::numeric_limits<std::int32_t>::max())));
  }
  std::time_t when = curl_getdate(value.c_str(), nullptr);
  if (value.empty() || when == -1) return std::nullopt;
  std::time_t now = std::time(nullptr);
  return std::chrono::seconds(when > now ? when - now : 0);
}

Result<std::size_t> HttpResponse::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return std::size_t{0};
  return transfer_->read(buffer, capacity);
}

void HttpResponse::finish() {
  transfer_->finish();
}

Result<HttpResponse> http_get(std::string_view url, const HttpOptions& options) {
  init_curl_once();
  auto address = parse_address(clean_address_text(url));
  if (!address) return fail(address.error());

  auto connections =
      options.connections ? options.connections : std::make_shared<HttpConnections>(1u, false);
  auto transfer = std::make_unique<HttpResponse::Transfer>(std::move(connections));
  transfer->piece_timeout = options.piece_timeout;
  transfer->body_timeout = options.body_timeout;
  transfer->stop_requested = options.stop_requested;
  transfer->easy = curl_easy_init();
  std::string_view roots =
      options.root_certificates.empty() ? built_in_root_certificates() : options.root_certificates;
  if (transfer->connections->multi() == nullptr || transfer->easy == nullptr ||
      !transfer->configure(roots, options)) {
    return fail(for_url("error sending request", address->url));
  }

  const Clock::time_point head_deadline = Clock::now() + options.head_timeout;
  // Credentials belong to the origin they were written for; a redirect elsewhere drops them.
  bool send_credentials = address->has_credentials;
  for (int redirects = 0;;) {
    if (!transfer->start_hop(*address, send_credentials)) {
      return fail(for_url("error sending request", address->url));
    }
    HttpResponse::Transfer& t = *transfer;
    long code = 0;
    {
      std::unique_lock lock(t.connections->mutex());
      bool in_time = t.pump(
          lock, [&t] { return t.head_complete; }, head_deadline);
      if (!in_time || (!t.head_complete && t.result != CURLE_OK)) {
        return fail(for_url("error sending request", address->url));
      }
      code = t.head_status;
    }
    if (auto target = t.redirect_target()) {
      if (++redirects > kMaxRedirects)
        return fail(for_url("error following redirect", address->url));
      auto next = parse_address(*target);
      if (!next) return fail(for_url("error following redirect", address->url));
      send_credentials = send_credentials && same_origin(*next, *address);
      next->user = std::move(address->user);
      next->password = std::move(address->password);
      t.stop_hop();
      address = std::move(next);
      continue;
    }
    t.status = static_cast<int>(code);
    return HttpResponse(std::move(transfer));
  }
}

Result<std::string> read_whole_body(HttpResponse& response) {
  std::string body;
  std::array<char, 8192> piece;
  for (;;) {
    auto got = response.read(piece.data(), piece.size());
    if (!got) return fail(got.error());
    if (*got == 0) return body;
    body.append(piece.data(), *got);
  }
}

}  // namespace tarnovek::net
