// How a running install tells its caller how far it is, and learns that the player paused it.
// The command bridge turns reports into events for the page; tests record them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnovek::install {

enum class InstallPhase {
  downloading,  // bytes of the archive arriving
  waiting,      // a transfer failed and the next attempt waits (retry_in_seconds)
  unpacking,    // entries decoded into the staging folder
  moving,       // staged files moved over the installed ones
};

struct InstallProgress {
  InstallPhase phase = InstallPhase::downloading;
  std::uint64_t bytes_done = 0;
  // Unknown when the server sends no length.
  std::optional<std::uint64_t> bytes_total;
  std::uint64_t entries_done = 0;
  std::uint64_t entries_total = 0;
  // The install fetches only the files that differ from the game directory's; the byte counts
  // are of those files ("Downloading 38 MB of changed files").
  bool changed_only = false;
  // Some files are updated by pieces: the byte counts are of their changed pieces, not of the
  // files ("Downloading 3 MB, only the changed parts of files").
  bool pieces = false;
  // Files the release publishes piece tables for whose tables the server does not have: they
  // are fetched whole ("fetching 1 file whole: its piece table is not on the server").
  std::uint64_t tables_missing = 0;
  // waiting only: seconds until the next attempt, and the failure that caused the wait.
  unsigned retry_in_seconds = 0;
  std::string retry_reason;
};

class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  // Called on the install's thread, as often as the install likes; throttling is the
  // receiver's business.
  virtual void report(const InstallProgress& progress) = 0;
  // Polled between buffers: true once the player asked to pause.
  virtual bool stop_requested() const = 0;
  // A client already at the wanted version was checked against its signed release manifest
  // before anything was fetched: `files` were hashed and `damaged` of them differ (missing,
  // another size or content). 0 damaged: the install ends there, nothing fetched.
  virtual void files_checked(std::uint64_t files, std::uint64_t damaged) {
    (void)files;
    (void)damaged;
  }
};

// For callers that show nothing and never pause.
class SilentObserver final : public InstallObserver {
 public:
  void report(const InstallProgress&) override {}
  bool stop_requested() const override { return false; }
};

// The failure text of an install the player paused. The page shows it as a calm status, not
// as a failure.
inline constexpr const char* kInstallPausedText = "install paused";

}  // namespace tarnovek::install
