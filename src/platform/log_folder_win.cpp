/*
 * Asks the shell for the local application data folder, then makes one folder named after the
 * application id in it.
 */
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "launcher_config.h"
#include "platform/log_folder.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"
#include "platform/win32_path_win.h"

namespace tarnovek::platform {

Result<std::string> launcher_log_folder() {
  PWSTR base = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(found)) {
    // The caller frees this buffer even after a failure; a null pointer is accepted.
    CoTaskMemFree(base);
    return fail("cannot find the local application-data folder (error " +
                std::to_string(static_cast<unsigned long>(found)) + ")");
  }
  const std::string folder = path_join(to_utf8(base), config::kAppId);
  CoTaskMemFree(base);
  // A name that already exists counts as success, so later runs pass.
  if (!CreateDirectoryW(win32_file_path(folder).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(folder + ": " + last_os_error_text());
  }
  return folder;
}

}  // namespace tarnovek::platform
