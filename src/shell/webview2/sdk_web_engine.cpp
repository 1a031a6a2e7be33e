// The product's engine: the SDK's loader, linked through its import library.
#include "shell/webview2/web_engine.h"

namespace tarnovek::shell {

// Both arguments are moved on, so the caller's builder and context are used up.
Result<std::unique_ptr<WindowShell>> build_window_shell(ShellBuilder builder, AppContext context) {
  return webview2::build_webview2_shell(std::move(builder), std::move(context),
                                        webview2::sdk_web_engine());
}

namespace webview2 {

// Both lambdas capture nothing, so the engine can be copied or moved freely.
WebEngine sdk_web_engine() {
  return WebEngine{
      .available_version =
          [](std::wstring& version) {
            LPWSTR text = nullptr;
            const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &text);
            // With no text, version keeps the caller's value; build() passes an empty one and
            // treats empty as a missing runtime.
            if (text != nullptr) {
              version = text;
              CoTaskMemFree(text);
            }
            return result;
          },
      .create_environment =
          [](const wchar_t* user_data_folder, ICoreWebView2EnvironmentOptions* options,
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
            // The null browser folder selects the installed runtime, the same choice as in the
            // version query above, so both calls look for the same one.
            return CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_folder, options,
                                                            done);
          },
  };
}

}  // namespace webview2
}  // namespace tarnovek::shell
