#include <windows.h>

#include <vector>

#include "platform/os_error.h"
#include "platform/temp_folder.h"
#include "platform/wide_text_win.h"

namespace tarnovek::platform {
namespace {

using GetTempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W gives SYSTEM processes their own folder; older systems (and Wine) lack it,
// and the import library may not list it, so it is looked up when the program runs.
GetTempPathFn temp_path_function() {
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
    FARPROC found = GetProcAddress(kernel, "GetTempPath2W");
    if (found != nullptr) return reinterpret_cast<GetTempPathFn>(reinterpret_cast<void*>(found));
  }
  return &GetTempPathW;
}

}  // namespace

Result<std::string> user_temp_folder() {
  GetTempPathFn get_temp_path = temp_path_function();
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD length = get_temp_path(size, buffer.data());
    if (length == 0) return fail(last_os_error_text());
    // Too small: the answer is the size needed, terminator included.
    if (length < size) return to_utf8(std::wstring_view(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

}  // namespace tarnovek::platform
