/*
 * Climbs from a path through its parents in search of one that exists.
 */
#include "platform/disk_space.h"

#include "platform/file_io.h"
#include "platform/path_rules.h"

namespace tarnovek::platform {

std::string nearest_existing_folder(const std::string& path) {
  std::string current = path;
  while (!current.empty() && !path_exists(current)) {
    auto parent = folder_part(current);
    // Without this stop, a path that is its own parent would loop forever.
    if (!parent || *parent == current) return current;
    current = *parent;
  }
  return current.empty() ? std::string(".") : current;
}

}  // namespace tarnovek::platform
