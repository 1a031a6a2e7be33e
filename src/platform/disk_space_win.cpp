#include <windows.h>

#include "platform/disk_space.h"
#include "platform/os_error.h"
#include "platform/wide_text_win.h"

namespace tarnovek::platform {

Result<std::uint64_t> available_bytes(const std::string& path) {
  ULARGE_INTEGER available{};
  // The first value honours the user's quota, which is what the launcher may really write.
  if (!GetDiskFreeSpaceExW(to_wide(path).c_str(), &available, nullptr, nullptr)) {
    return fail(last_os_error_text());
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace tarnovek::platform
