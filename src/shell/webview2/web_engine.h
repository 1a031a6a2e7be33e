// The one place where the shell reaches the WebView2 runtime: finding it and creating its
// environment. The launcher uses the SDK's loader (sdk_web_engine); tests put a stand-in
// engine here and drive the shell through the SDK's own interfaces.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "WebView2.h"
#include "platform/result.h"
#include "shell/window_shell.h"

namespace tarnovek::shell::webview2 {

struct WebEngine {
  // The version of the runtime this user can run; a failed HRESULT or an empty text when
  // there is none.
  std::function<HRESULT(std::wstring& version)> available_version;
  // CreateCoreWebView2EnvironmentWithOptions without a browser folder of its own.
  std::function<HRESULT(const wchar_t* user_data_folder, ICoreWebView2EnvironmentOptions* options,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>
      create_environment;
};

// The SDK's loader (WebView2Loader.dll beside the executable).
WebEngine sdk_web_engine();

// build_window_shell on `engine`.
Result<std::unique_ptr<WindowShell>> build_webview2_shell(ShellBuilder builder, AppContext context,
                                                          WebEngine engine);

}  // namespace tarnovek::shell::webview2
