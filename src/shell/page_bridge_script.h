// The page-side bridge: a script the shell runs in the page's top frame before the page's own
// script. It defines window.__TARNOVEK__ = { invoke(name, args) -> Promise,
// on(event, handler) -> unsubscribe, pauseInstall() -> Promise, window: {...} } and starts
// window moves on the page's drag areas.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::shell {

// Name of the message channel the script posts to (window.webkit.messageHandlers.<name> on
// WebKitGTK).
inline constexpr std::string_view kBridgeChannel = "tarnovek";

// How the script reaches the shell:
//   webkit    window.webkit.messageHandlers.tarnovek.postMessage(call) answers a Promise;
//             events come as the answer of a waiting "page:next_events" call.
//   webview2  window.chrome.webview.postMessage({"id": n, "call": call}); the host answers
//             {"id": n, "value": v} or {"id": n, "error": "text"} and pushes
//             {"event": name, "detail": {...}} as message events.
enum class BridgeChannel { webkit, webview2 };

// The script with this run's key in its closure. `run_key` must be hex digits only.
std::string page_bridge_script(std::string_view run_key,
                               BridgeChannel channel = BridgeChannel::webkit);

}  // namespace tarnovek::shell
