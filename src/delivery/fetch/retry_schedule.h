// The one schedule of retries for everything an install fetches, the whole archive and its
// byte ranges alike: after a drop or a passing refusal the next attempt waits the schedule's
// next delay (1, 2, 4, 8, 16 s: at most five retries in one install), a server's Retry-After
// taking the place of the delay up to 30 s. While it waits, the player sees the reason and the
// seconds left ("Connection lost, retrying in 4 s").
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "delivery/common/install_progress.h"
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
};

// The reason shown while a retry after a drop or an unreachable server waits.
inline constexpr const char* kConnectionLost = "Connection lost";

// The reason shown while a retry after a passing refusal waits: "Server busy (HTTP 503 Service
// Unavailable)".
std::string server_busy_reason(int status);

class RetrySchedule {
 public:
  RetrySchedule(const DownloadOptions& options, InstallObserver& observer)
      : options_(options), observer_(observer) {}

  // Waits before the next attempt, reporting `shown` as phase waiting with `reason` and the
  // seconds left, once a second. Fails with `failure` when no retry is left, with
  // kInstallPausedText when the player pauses during the wait.
  Status wait(const std::string& failure, const std::string& reason,
              std::optional<std::chrono::seconds> retry_after, const InstallProgress& shown);

 private:
  const DownloadOptions& options_;
  InstallObserver& observer_;
  std::size_t used_ = 0;
};

}  // namespace tarnovek::install
