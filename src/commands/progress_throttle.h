// Thins a stream of install reports down to what the page can use: at most ten a second,
// while the first and the last report of every phase always get through, so the page sees
// each phase start and sees where it ended.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "delivery/progress/install_progress.h"

namespace tarnovek::commands {

class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Send = std::function<void(const install::InstallProgress&)>;

  // Ten a second at most.
  static constexpr std::chrono::milliseconds kMinGap{100};

  explicit ProgressThrottle(Send send, Clock clock = std::chrono::steady_clock::now);

  // Sends `progress` at once when it starts a phase or when the last send is at least
  // kMinGap ago; otherwise keeps it as the latest pending report. A phase change first sends
  // the pending report of the phase that ended.
  void report(const install::InstallProgress& progress);

  // Sends the pending report, if any: the install has ended.
  void flush();

 private:
  void send_now(const install::InstallProgress& progress);

  Send send_;
  Clock clock_;
  std::optional<install::InstallPhase> phase_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
  std::optional<install::InstallProgress> pending_;
};

}  // namespace tarnovek::commands
