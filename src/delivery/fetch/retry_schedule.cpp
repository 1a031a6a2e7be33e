#include "delivery/fetch/retry_schedule.h"

#include <algorithm>
#include <thread>

#include "net/http_status.h"

namespace tarnovek::install {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string server_busy_reason(int status) {
  return "Server busy (HTTP " + net::status_line_text(status) + ")";
}

Status RetrySchedule::wait(const std::string& failure, const std::string& reason,
                           std::optional<std::chrono::seconds> retry_after,
                           const InstallProgress& shown) {
  if (used_ >= options_.retry_delays.size()) return fail(failure);
  milliseconds delay = options_.retry_delays[used_++];
  if (retry_after) delay = std::min<milliseconds>(*retry_after, options_.longest_retry_after);
  const Clock::time_point deadline = Clock::now() + delay;
  InstallProgress progress = shown;
  progress.phase = InstallPhase::waiting;
  progress.retry_reason = reason;
  unsigned reported = 0;
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now).count();
    auto seconds = static_cast<unsigned>(std::max<decltype(left)>(left, 1));
    if (seconds != reported) {
      reported = seconds;
      progress.retry_in_seconds = seconds;
      observer_.report(progress);
    }
    if (observer_.stop_requested()) return fail(kInstallPausedText);
    std::this_thread::sleep_for(
        std::min<Clock::duration>(milliseconds(100), deadline - Clock::now()));
  }
  return {};
}

}  // namespace tarnovek::install
