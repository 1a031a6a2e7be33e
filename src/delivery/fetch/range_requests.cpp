/*
 * Sends the GET requests for an archive and turns their answers into outcomes a caller can act on.
 * The requests share one set of options, with the pause check and the open connections. A single
 * range is judged against the bytes asked for and the known total, so the total must be set before
 * asking; the tail request comes back unjudged.
 */
#include "delivery/fetch/range_requests.h"

#include "net/http_status.h"

namespace tarnovek::install {

net::HttpOptions RangeRequests::http_options() const {
  net::HttpOptions http = download_.http;
  // The callback keeps `this`, so this object must stay alive and in place while the options are
  // in use.
  http.stop_requested = [this] { return observer_.stop_requested(); };
  http.connections = connections_;
  return http;
}

namespace {

Result<net::HttpResponse> request(const std::string& url, const net::HttpOptions& http,
                                  const InstallObserver& observer) {
  auto response = net::http_get(url, http);
  if (!response) {
    // A pause also surfaces as a failed request, so it is checked first and its text returned
    // without a prefix, which ask() compares exactly.
    if (observer.stop_requested()) return fail(kInstallPausedText);
    return fail("download error: " + response.error());
  }
  return response;
}

}  // namespace

Result<net::HttpResponse> RangeRequests::last_bytes(std::uint64_t size) const {
  net::HttpOptions http = http_options();
  http.range_suffix = size;
  return request(url_, http, observer_);
}

RangeRequests::Answer RangeRequests::ask(std::uint64_t first, std::uint64_t last) const {
  net::HttpOptions http = http_options();
  http.range_from = first;
  http.range_to = last;
  http.if_range = validator_;
  auto response = request(url_, http, observer_);
  Answer answer;
  if (!response) {
    // Only the text tells a pause from a drop: a pause ends the install's attempts, while other
    // request failures are tried again.
    answer.end = response.error() == kInstallPausedText ? AttemptEnd(fail(response.error()))
                                                        : retry_after_drop(response.error());
    return answer;
  }
  const int status = response->status();
  switch (net::judge_range_answer(status, response->headers(), first, last, total_, validator_)) {
    case net::RangeVerdict::expected:
      answer.body = std::move(*response);
      return answer;
    case net::RangeVerdict::changed:
      answer.archive_changed = true;
      return answer;
    case net::RangeVerdict::other_range:
      answer.end = fail(
          "download error: the server sent other bytes of the archive than were "
          "asked for (bytes " +
          std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total_) +
          ") for url (" + url_ + ")");
      return answer;
    case net::RangeVerdict::retry:
      answer.end = retry_after_refusal("download failed: HTTP " + net::status_line_text(status),
                                       status, response->retry_after());
      return answer;
    // Leaves the switch for the failure below, which ends the fetch without another attempt.
    case net::RangeVerdict::refused:
      break;
  }
  answer.end = fail("download failed: HTTP " + net::status_line_text(status));
  return answer;
}

std::optional<net::HttpResponse> RangeRequests::ask_several(const std::string& range_list) const {
  net::HttpOptions http = http_options();
  http.range_list = range_list;
  http.if_range = validator_;
  auto response = net::http_get(url_, http);
  // A pause looks the same as a failure here, so a caller that needs to know must check for it
  // separately.
  if (!response || response->status() != 206) return std::nullopt;
  return std::move(*response);
}

}  // namespace tarnovek::install
