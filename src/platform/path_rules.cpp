#include "platform/path_rules.h"

#include <cctype>

namespace tarnovek::platform {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool has_drive_letter(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Length of the drive ("C:") or share ("\\server\share") prefix of a Windows path, 0 if none.
std::size_t windows_prefix_length(std::string_view path) {
  if (has_drive_letter(path)) return 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::size_t server_end = path.find_first_of("\\/", 2);
    if (server_end == std::string_view::npos) return path.size();
    std::size_t share_end = path.find_first_of("\\/", server_end + 1);
    return share_end == std::string_view::npos ? path.size() : share_end;
  }
  return 0;
}

std::string join_with(std::string_view folder, std::string_view name, char separator) {
  std::string joined(folder);
  if (!folder.empty() && !is_separator(folder.back())) joined += separator;
  joined.append(name);
  return joined;
}

}  // namespace

std::string join_windows_style(std::string_view folder, std::string_view name) {
  const bool name_has_prefix = windows_prefix_length(name) > 0;
  const bool name_rooted = !name.empty() && is_separator(name[0]);
  // "C:\x", "\\server\share\x": absolute, replaces the folder. A bare "C:x" is relative to
  // drive C and replaces the folder as well, as it does for the system's own join.
  if (name_has_prefix) return std::string(name);
  if (name_rooted) {
    std::string joined(folder.substr(0, windows_prefix_length(folder)));
    joined.append(name);
    return joined;
  }
  return join_with(folder, name, '\\');
}

std::string join_posix_style(std::string_view folder, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  return join_with(folder, name, '/');
}

std::optional<std::string> folder_part(std::string_view path) {
  // Drop trailing separators of the last component, then the component itself.
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  std::size_t prefix = windows_prefix_length(path);
  if (prefix > end) return std::nullopt;
  std::size_t cut = path.find_last_of("\\/", end == 0 ? 0 : end - 1);
  if (end == 0 || cut == std::string_view::npos || cut < prefix) {
    // "C:name" has the folder "C:"; a bare name or a root alone has none.
    if (prefix > 0 && prefix < end && cut == std::string_view::npos) {
      return std::string(path.substr(0, prefix));
    }
    return std::nullopt;
  }
  // Keep the root separator: the folder of "/launcher" is "/", of "C:\x.exe" is "C:\".
  std::size_t folder_end = cut;
  while (folder_end > prefix && is_separator(path[folder_end - 1])) --folder_end;
  if (folder_end == prefix) folder_end = cut + 1;
  return std::string(path.substr(0, folder_end));
}

}  // namespace tarnovek::platform
