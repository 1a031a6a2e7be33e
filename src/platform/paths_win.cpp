#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/module_path_win.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"

namespace tarnovek::platform {

Result<std::string> module_path(std::size_t initial_capacity) {
  // A buffer that is too small gets a truncated path (without a terminator, on older
  // systems) and its own size as the answer: grow until the answer is shorter. Paths can be
  // far longer than MAX_PATH (\\?\ paths, long path support).
  constexpr std::size_t kLimit = 1u << 20;
  std::vector<wchar_t> buffer(std::max<std::size_t>(initial_capacity, 1));
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return fail(last_os_error_text());
    if (length < size) return to_utf8(std::wstring_view(buffer.data(), length));
    if (buffer.size() >= kLimit) return fail(os_error_text(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> executable_path() {
  return module_path(MAX_PATH);
}

std::string path_join(std::string_view folder, std::string_view name) {
  return join_windows_style(folder, name);
}

}  // namespace tarnovek::platform
