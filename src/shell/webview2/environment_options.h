// The options the shell creates its environment with: browser extensions off, no extra
// browser arguments, no language, and the page's scheme "app" registered as a secure scheme
// with an authority (so that the page's origin is app://localhost). The SDK leaves these
// interfaces to the application; its own implementation needs WRL, which mingw-w64 lacks.
#pragma once

#include <wrl/client.h>

#include "WebView2.h"

namespace tarnovek::shell::webview2 {

inline constexpr const wchar_t* kPageSchemeName = L"app";

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace tarnovek::shell::webview2
