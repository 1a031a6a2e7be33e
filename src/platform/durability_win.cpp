/*
 * Flushes files one by one, stopping at the first failure; the folder step succeeds without any
 * work.
 */
#include <windows.h>

#include "platform/durability.h"
#include "platform/os_error.h"
#include "platform/win32_path_win.h"

namespace tarnovek::platform {

Status sync_files(const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    // FlushFileBuffers needs a handle with write access, though nothing is written here.
    HANDLE file = CreateFileW(win32_file_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
    const BOOL flushed = FlushFileBuffers(file);
    // Read before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!flushed) return fail(os_error_text(static_cast<int>(error)));
  }
  return {};
}

Status sync_folder(const std::string&) {
  return {};
}

}  // namespace tarnovek::platform
