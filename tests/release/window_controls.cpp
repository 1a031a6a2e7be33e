// Reads the controls of another program's windows, and presses one of their buttons:
//
//   window_controls.exe TITLE [BUTTON]
//
// For every top-level window whose title begins with TITLE (an installer's pages add to its
// title: "... Setup: Installing", "... Setup "), prints one line per control: its class, its check
// state ("checked", "unchecked", or "-" for a control that is no check box) and its text, with
// tabs between them. With BUTTON, then clicks the first visible and enabled button whose text
// is BUTTON (its "&" left out) and prints "pressed BUTTON". Ends with 1 when no such window,
// or no such button, is found. Window handles work across the processes of one session, as
// the installer's windows do under Wine: a test reads a page's check boxes, which no keystroke
// shows.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wide_text_win.h"
#include "window_text.h"

namespace {

using tarnovek::platform::to_utf8;

using tarnovek::wintest::class_name;
using tarnovek::wintest::window_text;

std::wstring without_ampersand(std::wstring text) {
  std::erase(text, L'&');
  return text;
}

const char* check_state(HWND control) {
  if (class_name(control) != L"Button") return "-";
  const auto style = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
  if (style != BS_CHECKBOX && style != BS_AUTOCHECKBOX) return "-";
  return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "checked" : "unchecked";
}

struct Search {
  std::wstring title;
  std::vector<HWND> windows;
};

BOOL CALLBACK collect_window(HWND window, LPARAM search) {
  auto* found = reinterpret_cast<Search*>(search);
  if (window_text(window).starts_with(found->title)) found->windows.push_back(window);
  return TRUE;
}

BOOL CALLBACK collect_control(HWND control, LPARAM controls) {
  reinterpret_cast<std::vector<HWND>*>(controls)->push_back(control);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: window_controls.exe TITLE [BUTTON]\n", stderr);
    return 2;
  }
  Search search{argv[1], {}};
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
  if (search.windows.empty()) {
    std::fprintf(stderr, "window_controls: no window titled \"%s...\"\n", to_utf8(argv[1]).c_str());
    return 1;
  }
  HWND button = nullptr;
  for (HWND window : search.windows) {
    std::vector<HWND> controls;
    EnumChildWindows(window, collect_control, reinterpret_cast<LPARAM>(&controls));
    for (HWND control : controls) {
      const std::wstring text = window_text(control);
      std::printf("%s\t%s\t%s\n", to_utf8(class_name(control)).c_str(), check_state(control),
                  to_utf8(text).c_str());
      if (argc == 3 && !button && class_name(control) == L"Button" && IsWindowVisible(control) &&
          IsWindowEnabled(control) && without_ampersand(text) == argv[2]) {
        button = control;
      }
    }
  }
  if (argc == 2) return 0;
  if (!button) {
    std::fprintf(stderr, "window_controls: no button \"%s\"\n", to_utf8(argv[2]).c_str());
    return 1;
  }
  // Posted, not sent: a button that ends a dialog must not hold this program until it is gone.
  PostMessageW(button, BM_CLICK, 0, 0);
  std::printf("pressed %s\n", to_utf8(argv[2]).c_str());
  return 0;
}
