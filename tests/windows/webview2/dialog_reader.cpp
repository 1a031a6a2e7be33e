// Reads the missing-runtime dialog from the screen as a person would see it, then presses OK.
//
//   dialog_reader.exe <title>
//
// Waits (up to a minute) for a top-level window of that title, then prints on stdout, one
// item a line: "title: ...", "icon: x y width height" where the dialog shows an icon,
// "text: ..." for every piece of text of its controls (links as their markup), "button: ..."
// for its buttons; then presses OK and exits 0. Exit 1 when no such window appears.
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

void print(const char* what, const std::wstring& text) {
  std::printf("%s: %s\n", what, to_utf8(text).c_str());
}

// Where the dialog shows an icon, in screen pixels. (Icon handles of another process cannot be
// read under Wine, so the picture itself is judged from the screen by the caller.)
void print_icon(HWND control) {
  if (SendMessageW(control, STM_GETICON, 0, 0) == 0) return;
  RECT place{};
  GetWindowRect(control, &place);
  std::printf("icon: %ld %ld %ld %ld\n", place.left, place.top, place.right - place.left,
              place.bottom - place.top);
}

struct Found {
  std::vector<HWND> controls;
};

BOOL CALLBACK collect(HWND control, LPARAM found) {
  reinterpret_cast<Found*>(found)->controls.push_back(control);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_reader <title>\n");
    return 2;
  }
  HWND dialog = nullptr;
  for (int tries = 0; tries < 600 && dialog == nullptr; ++tries) {
    dialog = FindWindowW(nullptr, argv[1]);
    if (dialog == nullptr || !IsWindowVisible(dialog)) {
      dialog = nullptr;
      Sleep(100);
    }
  }
  if (dialog == nullptr) {
    std::fprintf(stderr, "dialog_reader: no window titled %s\n", to_utf8(argv[1]).c_str());
    return 1;
  }
  print("title", window_text(dialog));
  Found found;
  EnumChildWindows(dialog, collect, reinterpret_cast<LPARAM>(&found));
  HWND ok = nullptr;
  for (HWND control : found.controls) {
    if (!IsWindowVisible(control)) continue;
    const std::wstring kind = class_name(control);
    const std::wstring text = window_text(control);
    if (_wcsicmp(kind.c_str(), L"Button") == 0) {
      print("button", text);
      if (GetDlgCtrlID(control) == IDOK) ok = control;
    } else if (_wcsicmp(kind.c_str(), L"Static") == 0 &&
               (GetWindowLongPtrW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      print_icon(control);
    } else if (!text.empty()) {
      print("text", text);
    } else {
      std::fprintf(stderr, "dialog_reader: a %s without text\n", to_utf8(kind).c_str());
    }
  }
  std::fflush(stdout);
  // OK, as a click would press it.
  if (ok != nullptr) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  } else {
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  }
  return 0;
}
