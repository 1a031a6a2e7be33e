#include <windows.h>

#include "platform/disk_space.h"
#include "platform/os_error.h"
#include "platform/win32_path_win.h"

namespace tarnovek::platform {

Result<std::uint64_t> available_bytes(const std::string& path) {
  ULARGE_INTEGER available{};
  // A folder of a share must end with a backslash here; one on a drive may.
  std::wstring folder = win32_file_path(path);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  // The first value honours the user's quota, which is what the launcher may really write.
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
    return fail(last_os_error_text());
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace tarnovek::platform
