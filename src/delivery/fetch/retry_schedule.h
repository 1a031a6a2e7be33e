// The one schedule of retries for everything an install fetches, the whole archive and its
// byte ranges alike: after a drop or a passing refusal the next attempt waits the schedule's
// next delay (1, 2, 4, 8, 16 s: at most five retries in one install), a server's Retry-After
// taking the place of the delay up to 30 s. While it waits, the player sees the reason and the
// seconds left ("Connection lost, retrying in 4 s").
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "delivery/progress/install_progress.h"
#include "launcher_config.h"
#include "net/http_client.h"
#include "platform/result.h"

namespace tarnovek::install {

struct DownloadOptions {
  // Wait before each retry; its length is the most retries of one install.
  std::vector<std::chrono::milliseconds> retry_delays{
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16)};
  // The longest wait a server's Retry-After may ask for; longer asks wait this long.
  std::chrono::milliseconds longest_retry_after = std::chrono::seconds(30);
  // The request's limits (30 s for the head and for each piece of the body).
  net::HttpOptions http;
  // Connections the install by byte ranges fetches with at once (the build's
  // TARNOVEK_RANGE_CONNECTIONS); 1 fetches on this thread alone.
  unsigned range_connections = config::kRangeConnections;
  // With several connections: the most bytes one request asks for (a large file is fetched as
  // several such segments).
  std::uint64_t range_segment_size = 4 * 1024 * 1024;
  // The archive's size as a signed manifest fetched before the download gives it: a server that
  // sends far more is refused (archive_size_bound), so an endless body cannot fill the disk.
  std::optional<std::uint64_t> archive_size;
};

// How much a download may bring of an archive that the signed manifest says has `signed_size`
// bytes: as much again, and at least 1 MiB more. An archive a little larger than signed (an
// entry too many, another packing) is still downloaded whole, so that the checks after the
// download name what differs; an endless body stops here.
inline std::uint64_t archive_size_bound(std::uint64_t signed_size) {
  constexpr std::uint64_t kMinimumSlack = 1024 * 1024;
  return signed_size + std::max(signed_size, kMinimumSlack);
}

// The reason shown while a retry after a drop or an unreachable server waits.
inline constexpr const char* kConnectionLost = "Connection lost";

// The reason shown while a retry after a passing refusal waits: "Server busy (HTTP 503 Service
// Unavailable)".
std::string server_busy_reason(int status);

// Why an attempt at a request is made again.
struct RetryCause {
  // The install's failure when no retry is left: the text of this attempt's failure.
  std::string failure;
  // Shown while the next attempt waits.
  std::string reason = kConnectionLost;
  // A server's Retry-After, taking the place of the schedule's delay.
  std::optional<std::chrono::seconds> retry_after;
  // The attempt starts afresh at once, without a wait and without using a retry (the bytes
  // saved so far turned out not to belong to the archive).
  bool at_once = false;
};

// What one attempt came to: a failure that ends the install, nothing when the attempt has
// finished (its caller keeps what it brought), or the cause of another attempt.
using AttemptEnd = Result<std::optional<RetryCause>>;

// The attempt has finished.
AttemptEnd attempt_finished();
// Another attempt after a drop, shown as "Connection lost"; `failure` ends the install when no
// retry is left.
AttemptEnd retry_after_drop(std::string failure);
// Another attempt after the passing refusal `status` ("Server busy (HTTP …)"), waiting the
// server's `retry_after` when it gave one.
AttemptEnd retry_after_refusal(std::string failure, int status,
                               std::optional<std::chrono::seconds> retry_after);
// Another attempt at once (RetryCause::at_once).
AttemptEnd retry_at_once();

class RetrySchedule {
 public:
  RetrySchedule(const DownloadOptions& options, InstallObserver& observer)
      : options_(options), observer_(observer) {}

  // Waits before the next attempt, reporting `shown` as phase waiting with `reason` and the
  // seconds left, once a second. Fails with `failure` when no retry is left, with
  // kInstallPausedText when the player pauses during the wait.
  Status wait(const std::string& failure, const std::string& reason,
              std::optional<std::chrono::seconds> retry_after, const InstallProgress& shown);

  // The one retry loop of everything an install fetches: runs `attempt` until it finishes or
  // fails, waiting before each new attempt as wait() does (`shown` gives what the player sees
  // meanwhile). Fails with kInstallPausedText once the player pauses, checked before each
  // attempt, and with the last cause's failure when no retry is left.
  Status repeat(const std::function<AttemptEnd()>& attempt,
                const std::function<InstallProgress()>& shown);

 private:
  const DownloadOptions& options_;
  InstallObserver& observer_;
  std::size_t used_ = 0;
};

}  // namespace tarnovek::install
