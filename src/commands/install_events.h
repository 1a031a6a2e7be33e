// The install's progress as the page receives it: an observer that turns each report into the
// page event "install-progress", thinned by ProgressThrottle, and the check of an installed
// client into "install-checked"; it answers the page's pause request from the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/progress_throttle.h"
#include "delivery/progress/install_progress.h"
#include "host/app_handle.h"

namespace tarnovek::commands {

inline constexpr std::string_view kInstallProgressEvent = "install-progress";

// {"phase": "downloading"|"waiting"|"unpacking"|"moving", "bytesDone": n,
//  "bytesTotal": n or null (unknown length), "entriesDone": n, "entriesTotal": n,
//  "retryIn": seconds, "reason": text, "changedOnly": true when only the files that differ
//  from the game directory's are fetched and the bytes count those, "changedParts": true when
//  large files are updated by their changed pieces and the bytes count those pieces}
std::string install_progress_json(const install::InstallProgress& progress);

inline constexpr std::string_view kInstallCheckedEvent = "install-checked";

// {"files": n, "damaged": n}: the installed client was checked against its signed release
// manifest; `damaged` files differ and are fetched again.
std::string install_checked_json(std::uint64_t files, std::uint64_t damaged);

class PageProgressObserver final : public install::InstallObserver {
 public:
  explicit PageProgressObserver(host::AppHandle& app,
                                ProgressThrottle::Clock clock = std::chrono::steady_clock::now);

  void report(const install::InstallProgress& progress) override;
  bool stop_requested() const override;
  // Sent at once, after any progress kept back, so the page sees the events in order.
  void files_checked(std::uint64_t files, std::uint64_t damaged) override;

  // The install has ended: the last report kept back is sent.
  void finish();

 private:
  host::AppHandle& app_;
  ProgressThrottle throttle_;
};

}  // namespace tarnovek::commands
