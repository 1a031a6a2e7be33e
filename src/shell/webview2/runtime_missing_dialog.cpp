/*
 * Shows a modal task dialog with a download link, whose clicks come back through a callback while
 * the dialog stays open.
 */
#include "shell/webview2/runtime_missing_dialog.h"

#include <windows.h>
// windows.h first: commctrl.h depends on it.
#include <commctrl.h>

#include <string>

#include "platform/open_address.h"
#include "platform/wide_text_win.h"

namespace tarnovek::shell::webview2 {
namespace {

// The address appears twice, as the link's target and as its visible text.
std::wstring dialog_content() {
  const std::wstring address = kRuntimeDownloadAddress;
  return L"Could not find the WebView2 Runtime.\n\n"
         L"Make sure it is installed or download it from <A HREF=\"" +
         address + L"\">" + address +
         L"</A>\n\n"
         L"You may have it installed on another user account, but it is not available for this "
         L"one.";
}

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  // The link opens in the browser; the dialog stays.
  if (notification == TDN_HYPERLINK_CLICKED && lparam != 0) {
    (void)platform::open_address(platform::to_utf8(reinterpret_cast<const wchar_t*>(lparam)));
  }
  // S_OK also lets a pressed button close the dialog; S_FALSE would keep it open.
  return S_OK;
}

}  // namespace

void show_runtime_missing_dialog() {
  // Held in a local because config stores only the pointer, which must stay valid until
  // TaskDialogIndirect returns.
  const std::wstring content = dialog_content();
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  // Without the hyperlink flag the A element would show as plain text; the cancellation flag
  // enables Esc and the close button.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_dialog_event;
  int pressed = 0;
  (void)TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
}

}  // namespace tarnovek::shell::webview2
