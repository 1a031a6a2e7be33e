/*
 * Carries an install's reports to the page as JSON events. Progress goes through a
 * ProgressThrottle, whose callback writes the JSON and posts it, while the outcome of a file check
 * is posted directly. Stop requests travel the other way, from the application to the install. The
 * owner must call finish when the install ends, or a report still kept back is lost.
 */
#include "commands/install_events.h"

#include <nlohmann/json.hpp>

namespace tarnovek::commands {
namespace {

// The switch has no default, so a compiler can warn when a new phase has no name here; the last
// return covers a value outside the enumerators.
const char* phase_name(install::InstallPhase phase) {
  switch (phase) {
    case install::InstallPhase::downloading:
      return "downloading";
    case install::InstallPhase::waiting:
      return "waiting";
    case install::InstallPhase::unpacking:
      return "unpacking";
    case install::InstallPhase::moving:
      return "moving";
  }
  return "downloading";
}

}  // namespace

std::string install_progress_json(const install::InstallProgress& progress) {
  nlohmann::json detail{
      {"phase", phase_name(progress.phase)},
      {"bytesDone", progress.bytes_done},
      {"bytesTotal", nullptr},
      {"entriesDone", progress.entries_done},
      {"entriesTotal", progress.entries_total},
      {"retryIn", progress.retry_in_seconds},
      {"reason", progress.retry_reason},
      {"changedOnly", progress.changed_only},
      {"changedParts", progress.pieces},
      {"tablesMissing", progress.tables_missing},
  };
  // The key starts as null and is replaced only when the length is known, so it is present either
  // way and an unknown size never reads as 0.
  if (progress.bytes_total) detail["bytesTotal"] = *progress.bytes_total;
  // A failure text may carry bytes of a server's answer that are not UTF-8.
  return detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string install_checked_json(std::uint64_t files, std::uint64_t damaged) {
  return nlohmann::json{{"files", files}, {"damaged", damaged}}.dump();
}

// The callback captures this, so the throttle of a copied or moved observer would still post
// through the first one.
PageProgressObserver::PageProgressObserver(host::AppHandle& app, ProgressThrottle::Clock clock)
    : app_(app),
      throttle_(
          [this](const install::InstallProgress& progress) {
            app_.post_page_event(kInstallProgressEvent, install_progress_json(progress));
          },
          std::move(clock)) {}

void PageProgressObserver::report(const install::InstallProgress& progress) {
  throttle_.report(progress);
}

bool PageProgressObserver::stop_requested() const {
  return app_.stop_requested();
}

void PageProgressObserver::files_checked(std::uint64_t files, std::uint64_t damaged) {
  throttle_.flush();
  app_.post_page_event(kInstallCheckedEvent, install_checked_json(files, damaged));
}

void PageProgressObserver::finish() {
  throttle_.flush();
}

}  // namespace tarnovek::commands
