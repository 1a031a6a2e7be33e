#include <windows.h>

#include <cwctype>

#include "platform/os_error.h"
#include "platform/wide_text_win.h"

namespace tarnovek::platform {

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // Language 0: the user's language, falling back as the system does. Inserts stay literal.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length != 0 && buffer != nullptr) message.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end with CR LF (and sometimes a space or a full stop and CR LF).
  while (!message.empty() && std::iswspace(static_cast<wint_t>(message.back()))) {
    message.pop_back();
  }
  // A code without a message still gets the fixed form.
  std::string text = message.empty() ? "Unknown error" : to_utf8(message);
  return text + " (os error " + std::to_string(code) + ")";
}

int last_os_error_code() {
  return static_cast<int>(GetLastError());
}

std::string last_os_error_text() {
  return os_error_text(last_os_error_code());
}

}  // namespace tarnovek::platform
