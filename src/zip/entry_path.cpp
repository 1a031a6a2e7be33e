/*
 * Resolves a relative entry name by its text alone, with a stack of parts: a plain part is pushed,
 * ".." pops one, and what remains is joined by "/".
 */
#include "zip/entry_path.h"

#include <vector>

namespace tarnovek::zip {

std::string resolved_entry_name(std::string_view relative_name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // i runs one past the last character, so the end of the name closes the final part as a
  // separator would.
  for (std::size_t i = 0; i <= relative_name.size(); ++i) {
    if (i != relative_name.size() && relative_name[i] != '/' && relative_name[i] != '\\') continue;
    std::string_view part = relative_name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Safe names never climb above the top; a ".." there stays at the top.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string resolved;
  for (std::string_view part : parts) {
    if (!resolved.empty()) resolved += '/';
    resolved += part;
  }
  return resolved;
}

}  // namespace tarnovek::zip
