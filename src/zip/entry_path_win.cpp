/*
 * Gives entry names their Windows meaning: a name is compared as UTF-16, part by part, each part
 * cut and put in upper case before the parts are joined again. Targets are joined to the game
 * directory as they are, since Windows takes both separators.
 */
#include <windows.h>

#include "platform/paths.h"
#include "platform/wide_text_win.h"
#include "zip/entry_path.h"
#include "zip/windows_names.h"

namespace tarnovek::zip {
namespace {

// One part as the file system compares it: "a.txt:stream" is a stream of a.txt, "a.txt. " is
// a.txt, and letter case is ignored by the system's own upper-case table.
std::wstring comparable_part(std::wstring part) {
  // The colon goes first, so dots and blanks before it become trailing ones: "a.txt. :s" turns
  // into "a.txt. " and then "a.txt".
  if (auto colon = part.find(L':'); colon != std::wstring::npos) part.erase(colon);
  while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
  // LCMapStringEx rejects a source length of zero.
  if (part.empty()) return part;
  std::wstring upper(part.size(), L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, part.data(),
                                   static_cast<int>(part.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return part;
  upper.resize(static_cast<std::size_t>(length));
  return upper;
}

}  // namespace

std::string comparable_entry_name(std::string_view resolved_name) {
  const std::wstring wide = platform::to_wide(resolved_name);
  std::wstring comparable;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i != wide.size() && wide[i] != L'/' && wide[i] != L'\\') continue;
    // start is 0 only for the first part, so each later part, even an empty one, gets its slash.
    if (start != 0) comparable += L'/';
    comparable += comparable_part(wide.substr(start, i - start));
    start = i + 1;
  }
  return platform::to_utf8(comparable);
}

std::string entry_target(std::string_view game_dir, std::string_view relative_name) {
  return platform::path_join(game_dir, relative_name);
}

bool system_holds_name(std::string_view relative_name) {
  return windows_can_hold(relative_name);
}

}  // namespace tarnovek::zip
