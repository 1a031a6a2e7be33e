#include "commands/launcher_log.h"

#include <chrono>
#include <cstdio>

#include "launcher_config.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/minisign.h"
#include "platform/paths.h"

namespace tarnovek::commands {
namespace {

bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '(' || c == ')' || c == '[' || c == ']';
}

std::string utc_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), long(time.hours().count()),
                long(time.minutes().count()), long(time.seconds().count()));
  return text;
}

// The key id of the built-in publisher key as minisign shows it (its 8 bytes read little-endian,
// in upper-case hex): what a studio compares with its publisher.pub.
std::string publisher_key_id() {
  auto key = platform::parse_minisign_key(config::kPublisherKey);
  if (!key) return "unreadable";
  std::string id;
  for (auto byte = key->key_id.rbegin(); byte != key->key_id.rend(); ++byte) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", unsigned(*byte));
    id += pair;
  }
  return id;
}

// The log's size now; 0 when it does not exist yet.
std::uint64_t file_size(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return 0;
  auto size = file->size();
  return size ? *size : 0;
}

}  // namespace

std::string log_safe_text(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t scheme = text.find("://", at);
    if (scheme == std::string_view::npos) {
      safe.append(text.substr(at));
      break;
    }
    std::size_t end = scheme + 3;
    while (end < text.size() && !ends_address(text[end])) ++end;
    const std::string_view address = text.substr(scheme, end - scheme);
    safe.append(text.substr(at, scheme - at));
    safe.append(address.substr(0, address.find_first_of("?#")));
    at = end;
  }
  if (!config::kLauncherKey.empty()) {
    for (std::size_t found; (found = safe.find(config::kLauncherKey)) != std::string::npos;) {
      safe.replace(found, config::kLauncherKey.size(), "[launcher key]");
    }
  }
  return safe;
}

LauncherLog::LauncherLog(std::string folder, std::uint64_t bound)
    : path_(platform::path_join(folder, kLauncherLogName)), bound_(bound) {}

void LauncherLog::started() {
  std::string line = "started: ";
  line.append(config::kProductName).append(" ").append(config::kLauncherVersion);
  line.append(", server ").append(config::kServerBase);
  line.append(", publisher name \"").append(config::kPublisherName).append("\"");
  line.append(", publisher key id ").append(publisher_key_id());
  line.append(", signed client required: ").append(config::kRequireSignedClient ? "yes" : "no");
  line.append(", range connections ").append(std::to_string(config::kRangeConnections));
  line.append(", application id ").append(config::kAppId);
  write(line);
}

void LauncherLog::command_failed(const CommandCall& call, std::string_view reason) {
  std::string line(call.name);
  line.append(" failed: ").append(reason);
  // The address the page asked for: the failure text does not always name it.
  if (const auto* args = std::get_if<nlohmann::json>(&call.payload);
      args != nullptr && args->is_object()) {
    if (auto url = args->find("url"); url != args->end() && url->is_string()) {
      line.append(" [url ").append(url->get<std::string>()).append("]");
    }
  }
  write(line);
}

void LauncherLog::write(std::string_view text) {
  std::string line = utc_now() + " " + log_safe_text(text);
  // One record per line, whatever the text held.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  // The one file before is kept. A file that cannot move (open in another launcher, on
  // Windows) is written on, and the next line tries again.
  if (file_size(path_) + line.size() > bound_) (void)platform::move_file(path_, path_ + ".1");
  auto file = platform::OutputFile::append(path_);
  if (!file) return;
  if (file->write(line)) (void)file->close();
}

}  // namespace tarnovek::commands
