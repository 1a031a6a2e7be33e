// What the user sees when the WebView2 runtime is missing: a task dialog titled "Error" with
// the system's error icon, three paragraphs and a link to the runtime's download page, which
// opens in the default browser. Returns when the dialog has been closed (OK, Esc, the close
// button).
#pragma once

namespace tarnovek::shell::webview2 {

inline constexpr const wchar_t* kRuntimeDownloadAddress =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

void show_runtime_missing_dialog();

}  // namespace tarnovek::shell::webview2
