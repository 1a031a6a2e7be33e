#include <algorithm>

#include "platform/paths.h"
#include "zip/entry_path.h"

namespace tarnovek::zip {

std::string comparable_entry_name(std::string_view resolved_name) {
  // POSIX file systems compare names byte for byte: ".TARNOVEK-STAGING" is another folder.
  return std::string(resolved_name);
}

std::string entry_target(std::string_view game_dir, std::string_view relative_name) {
  std::string name(relative_name);
  std::ranges::replace(name, '\\', '/');
  return platform::path_join(game_dir, name);
}

bool system_holds_name(std::string_view) {
  return true;
}

}  // namespace tarnovek::zip
