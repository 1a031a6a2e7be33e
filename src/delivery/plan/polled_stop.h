// The player's pause for work shared by several threads when the observer may be asked on one
// of them only (the calling thread). The others begin each new file only once the calling
// thread has asked again since their last one, so that after the pause was asked each of them
// begins at most one more file, however the system schedules the threads: a loaded machine
// slows the work down, it does not let it run past the pause.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "delivery/release_check/release_check.h"

namespace tarnovek::install {

class PolledStop {
 public:
  // `stop` may be empty (nothing to ask): then no thread waits.
  explicit PolledStop(const StopRequested& stop)
      : stop_(stop), caller_(std::this_thread::get_id()) {}

  // Between buffers, on any of the threads: on the calling thread the observer is asked. True
  // once it answered true.
  bool stopped();

  // On another thread, before it begins a file: waits for the calling thread's next question
  // after `last_seen` (updated), or its end. False once the pause was asked.
  bool may_begin(std::uint64_t& last_seen);

  // On the calling thread, once it begins no more files: no thread waits for it any more.
  void caller_done();

  // True once a question was answered with the pause (the observer is not asked again).
  bool seen();

 private:
  const StopRequested& stop_;
  const std::thread::id caller_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::uint64_t questions_ = 0;
  bool stopped_ = false;
  bool caller_done_ = false;
};

}  // namespace tarnovek::install
