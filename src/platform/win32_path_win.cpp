#include "platform/win32_path_win.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/wide_text_win.h"

namespace tarnovek::platform {
namespace {

constexpr std::string_view kExtended = "\\\\?\\";
constexpr std::string_view kExtendedShare = "\\\\?\\UNC\\";

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// "\\?\…" and the kernel's own "\??\…" are taken literally by the system; "\\.\…", "//./…" and
// "//?/…" are device paths that it tidies itself. None of them is ours to change.
bool is_literal_or_device(std::string_view path) {
  if (path.starts_with(kExtended) || path.starts_with("\\??\\")) return true;
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
         (path[2] == '.' || path[2] == '?') && is_separator(path[3]);
}

bool is_drive(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool is_share(std::string_view path) {
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

// "C:\…" or "\\server\…", after "/" became "\".
bool is_absolute(std::string_view path) {
  return is_share(path) || (is_drive(path) && path.size() >= 3 && path[2] == '\\');
}

std::string with_backslashes(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '/', '\\');
  return out;
}

// The current folder in the ordinary form, whichever form the system reported.
std::string ordinary_form(std::string_view folder) {
  if (folder.starts_with(kExtendedShare)) {
    return "\\\\" + std::string(folder.substr(kExtendedShare.size()));
  }
  if (folder.starts_with(kExtended)) return std::string(folder.substr(kExtended.size()));
  return with_backslashes(folder);
}

// "C:" or "\\server\share" of an absolute path; empty when a share lacks its name.
std::string_view root_of(std::string_view absolute) {
  if (!is_share(absolute)) return absolute.substr(0, 2);
  std::size_t server_end = absolute.find('\\', 2);
  if (server_end == std::string_view::npos || server_end == 2) return {};
  std::size_t share_end = std::min(absolute.find('\\', server_end + 1), absolute.size());
  if (share_end == server_end + 1) return {};
  return absolute.substr(0, share_end);
}

// `path` (backslashes only, relative) made absolute against `base` (absolute, backslashes only).
std::string resolved_against(const std::string& path, const std::string& base) {
  if (is_drive(path)) {
    // "C:x": inside the current folder when that is on drive C, else at the root of C.
    const std::string rest = path.substr(2);
    const bool same_drive = is_drive(base) && std::toupper(static_cast<unsigned char>(base[0])) ==
                                                  std::toupper(static_cast<unsigned char>(path[0]));
    return (same_drive ? base : path.substr(0, 2)) + "\\" + rest;
  }
  if (!path.empty() && path[0] == '\\') return std::string(root_of(base)) + path;
  return base + "\\" + path;
}

}  // namespace

std::string extended_length_path(std::string_view path, std::string_view current_folder) {
  if (path.empty() || is_literal_or_device(path)) return std::string(path);
  std::string absolute = with_backslashes(path);
  if (!is_absolute(absolute)) {
    const std::string base = ordinary_form(current_folder);
    if (!is_absolute(base) || root_of(base).empty()) return std::string(path);
    absolute = resolved_against(absolute, base);
  }
  const std::string_view root = root_of(absolute);
  if (root.empty()) return std::string(path);  // "\\server" without a share names no folder

  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(absolute).substr(root.size());
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = std::min(rest.find('\\', start), rest.size());
    std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }

  std::string out = is_share(root) ? std::string(kExtendedShare) + std::string(root.substr(2))
                                   : std::string(kExtended) + std::string(root);
  for (std::string_view part : parts) {
    out += '\\';
    out += part;
  }
  if (parts.empty()) out += '\\';
  return out;
}

std::wstring win32_file_path(std::string_view path) {
  std::string current;
  if (!path.empty() && !is_absolute(with_backslashes(path)) && !is_literal_or_device(path)) {
    // Asked only for relative paths; the folder may change between calls, as for the system.
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
      DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0) break;
      if (length < buffer.size()) {
        current = to_utf8(std::wstring_view(buffer.data(), length));
        break;
      }
      buffer.resize(length + 1);
    }
  }
  return to_wide(extended_length_path(path, current));
}

}  // namespace tarnovek::platform
