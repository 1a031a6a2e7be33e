// The launcher's log for support: a few lines a player can send when something fails. One line
// when the launcher starts (its version and the build settings that are not secret) and one for
// every command that fails (its reason, with the HTTP status where the failure has one, and the
// address it was given). Addresses lose their query and fragment, which may carry tokens, and
// the launcher key never appears. The file is bounded: past the bound it becomes
// "<name>.1" (replacing the one before) and a new file starts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/command_call.h"

namespace tarnovek::commands {

inline constexpr std::string_view kLauncherLogName = "launcher.log";
inline constexpr std::uint64_t kLauncherLogBound = 256 * 1024;

// `text` with every address in it (scheme "://" up to the next blank, quote, bracket or
// parenthesis) cut at its first '?' or '#', and the launcher key replaced.
std::string log_safe_text(std::string_view text);

class LauncherLog {
 public:
  // Writes to "<folder>/launcher.log"; `bound` is the most bytes one file holds.
  explicit LauncherLog(std::string folder, std::uint64_t bound = kLauncherLogBound);

  // "started: TARNOVEK Launcher 1.4.0, server https://…, publisher …, publisher key id …, …"
  void started();
  // "<command> failed: <reason> [url <address>]"
  void command_failed(const CommandCall& call, std::string_view reason);

  // One line, made safe, with the UTC time in front. A log that cannot be written is given up
  // silently: the launcher works the same without it. Any thread.
  void write(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::uint64_t bound_;
  std::mutex mutex_;
};

}  // namespace tarnovek::commands
