#include "small_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace tarnovek::testing {

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::size_t bytes, unsigned mode)
    : folder_(folder) {
  std::filesystem::create_directories(folder);
  std::ostringstream options;
  options << "size=" << bytes << ",mode=" << std::oct << mode;
  if (::mount("tarnovek-small-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.str().c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // Detached, so that a file still open somewhere cannot keep the mount in the scratch folder.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace tarnovek::testing
