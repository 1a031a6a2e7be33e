// What the test tools that read other programs' windows ask of a window: its text and its
// class name, as the system holds them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace tarnovek::wintest {

inline std::wstring window_text(HWND window) {
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
               reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

inline std::wstring class_name(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

}  // namespace tarnovek::wintest
