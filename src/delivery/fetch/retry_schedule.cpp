/*
 * Runs an attempt again and again until it finishes, fails for good or has no retry left. The
 * outcome travels as an AttemptEnd: repeat() calls the attempt, reads its outcome and hands the
 * cause to wait(), which uses up one entry of the schedule and counts the time down for the
 * observer. The count of used entries lives in the object, so requests that share one
 * RetrySchedule share its retries.
 */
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

AttemptEnd attempt_finished() {
  return std::optional<RetryCause>();
}

AttemptEnd retry_after_drop(std::string failure) {
  RetryCause cause;
  cause.failure = std::move(failure);
  return cause;
}

AttemptEnd retry_after_refusal(std::string failure, int status,
                               std::optional<std::chrono::seconds> retry_after) {
  RetryCause cause;
  cause.failure = std::move(failure);
  cause.reason = server_busy_reason(status);
  cause.retry_after = retry_after;
  return cause;
}

AttemptEnd retry_at_once() {
  RetryCause cause;
  cause.at_once = true;
  return cause;
}

Status RetrySchedule::wait(const std::string& failure, const std::string& reason,
                           std::optional<std::chrono::seconds> retry_after,
                           const InstallProgress& shown) {
  if (used_ >= options_.retry_delays.size()) return fail(failure);
  // The entry is used up even when Retry-After replaces its delay: an ask of 120 s waits 30 s
  // under the default options and still costs one retry.
  milliseconds delay = options_.retry_delays[used_++];
  if (retry_after) delay = std::min<milliseconds>(*retry_after, options_.longest_retry_after);
  const Clock::time_point deadline = Clock::now() + delay;
  InstallProgress progress = shown;
  progress.phase = InstallPhase::waiting;
  progress.retry_reason = reason;
  auto seconds_left = [](Clock::duration left) {
    // Rounded up and at least 1, so 3.2 s left shows as 4 and the last moment does not show as 0.
    auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    return static_cast<unsigned>(std::max<decltype(seconds)>(seconds, 1));
  };
  // Every wait is shown, however short it is and however late this thread gets to run.
  unsigned reported = seconds_left(delay);
  progress.retry_in_seconds = reported;
  observer_.report(progress);
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    const unsigned seconds = seconds_left(deadline - now);
    if (seconds != reported) {
      reported = seconds;
      progress.retry_in_seconds = seconds;
      observer_.report(progress);
    }
    if (observer_.stop_requested()) return fail(kInstallPausedText);
    // Short sleeps let a pause be noticed within about 100 ms, and the deadline shortens the last
    // one.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(milliseconds(100), deadline - Clock::now()));
  }
  return {};
}

Status RetrySchedule::repeat(const std::function<AttemptEnd()>& attempt,
                             const std::function<InstallProgress()>& shown) {
  for (;;) {
    if (observer_.stop_requested()) return fail(kInstallPausedText);
    AttemptEnd end = attempt();
    if (!end) return fail(end.error());
    if (!*end) return {};
    const RetryCause& cause = **end;
    // Skipping wait() leaves the schedule as it was; the loop still looks for a pause first.
    if (cause.at_once) continue;
    if (auto waited = wait(cause.failure, cause.reason, cause.retry_after, shown()); !waited) {
      return waited;
    }
  }
}

}  // namespace tarnovek::install
