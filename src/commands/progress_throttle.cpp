/*
 * Sends a report or keeps it in a single slot, where a newer one replaces it. Reports of one new
 * phase at 0, 30, 60 and 100 ms send the first and the last.
 */
#include "commands/progress_throttle.h"

#include <utility>

namespace tarnovek::commands {

ProgressThrottle::ProgressThrottle(Send send, Clock clock)
    : send_(std::move(send)), clock_(std::move(clock)) {}

void ProgressThrottle::report(const install::InstallProgress& progress) {
  if (phase_ != progress.phase) {
    flush();
    phase_ = progress.phase;
    send_now(progress);
    return;
  }
  // last_sent_ is set by now: the first report differs from the empty phase_ and was sent above.
  if (clock_() - *last_sent_ >= kMinGap) {
    send_now(progress);
    return;
  }
  pending_ = progress;
}

void ProgressThrottle::flush() {
  if (!pending_) return;
  // Moved out first: the send may report again.
  install::InstallProgress last = std::move(*pending_);
  pending_.reset();
  send_now(last);
}

void ProgressThrottle::send_now(const install::InstallProgress& progress) {
  pending_.reset();
  last_sent_ = clock_();
  send_(progress);
}

}  // namespace tarnovek::commands
