#include <sys/statvfs.h>

#include "platform/disk_space.h"
#include "platform/os_error.h"

namespace tarnovek::platform {

Result<std::uint64_t> available_bytes(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return fail(last_os_error_text());
  // f_bavail: blocks left to unprivileged users, which is what the launcher runs as.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace tarnovek::platform
