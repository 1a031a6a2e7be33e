// An observer that only answers whether a stop flag is set: the threads an install starts for
// its connections ask their requests to end through it when the install pauses or fails, and
// report nothing themselves (the install's own thread shows the progress).
#pragma once

#include <atomic>

#include "delivery/progress/install_progress.h"

namespace tarnovek::install {

class FlagObserver final : public InstallObserver {
 public:
  explicit FlagObserver(const std::atomic<bool>& flag) : flag_(flag) {}
  void report(const InstallProgress&) override {}
  bool stop_requested() const override { return flag_.load(); }

 private:
  const std::atomic<bool>& flag_;
};

}  // namespace tarnovek::install
