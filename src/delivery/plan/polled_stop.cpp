#include "delivery/plan/polled_stop.h"

namespace tarnovek::install {

bool PolledStop::stopped() {
  if (!stop_ || std::this_thread::get_id() != caller_) return seen();
  // Asked outside the lock: the observer may take locks of its own.
  const bool asked_to_stop = stop_();
  {
    std::lock_guard lock(mutex_);
    // One step: a thread that sees this question also sees its answer.
    stopped_ = stopped_ || asked_to_stop;
    ++questions_;
  }
  asked_.notify_all();
  return asked_to_stop;
}

bool PolledStop::may_begin(std::uint64_t& last_seen) {
  std::unique_lock lock(mutex_);
  if (stop_) {
    asked_.wait(lock, [&] { return stopped_ || caller_done_ || questions_ > last_seen; });
  }
  last_seen = questions_;
  return !stopped_;
}

void PolledStop::caller_done() {
  {
    std::lock_guard lock(mutex_);
    caller_done_ = true;
  }
  asked_.notify_all();
}

bool PolledStop::seen() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace tarnovek::install
