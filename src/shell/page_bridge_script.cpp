#include "shell/page_bridge_script.h"

namespace tarnovek::shell {
namespace {

// The key stays in this closure: nothing the page can enumerate holds it. The channel and the
// functions used to post are captured before the page's script runs, so a later change of
// the page's globals cannot see the key. A frame of another origin can reach the channel but
// not the key, and the shell drops every message without it.
constexpr std::string_view kScriptHead = R"JS((() => {
  "use strict";
  const apply = Reflect.apply;
  const KEY = ")JS";

// WebKitGTK: the message handler's postMessage answers each message with a Promise.
constexpr std::string_view kWebKitChannel = R"JS(";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tarnovek;
  if (!channel || window.top !== window) return;
  const post = channel.postMessage;
  // The shell answers a waiting call with its events (see on()).
  const pushesEvents = false;
)JS";

// WebView2: postMessage has no answer, so this adapter numbers each message, keeps its
// Promise in a map that only this closure holds and settles it from the host's
// {"id", "value"} / {"id", "error"} message; the host's {"event", "detail"} messages go to
// the bridge's own listeners. Host messages reach only the top document.
constexpr std::string_view kWebView2Channel = R"JS(";
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.top !== window) return;
  const channel = webview;
  const postToHost = webview.postMessage;
  const pending = new Map();
  let lastId = 0;
  const post = (message) => new Promise((resolve, reject) => {
    lastId += 1;
    const id = lastId;
    pending.set(id, { resolve, reject });
    try {
      apply(postToHost, webview, [{ id, call: message }]);
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
  apply(webview.addEventListener, webview, ["message", (event) => {
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (typeof data.event === "string") {
      emit({ name: data.event, detail: data.detail });
      return;
    }
    const waiter = pending.get(data.id);
    if (!waiter) return;
    pending.delete(data.id);
    if (typeof data.error === "string") {
      waiter.reject(new Error(data.error));
    } else {
      waiter.resolve(data.value);
    }
  }]);
  const pushesEvents = true;
)JS";

constexpr std::string_view kScriptBody = R"JS(
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const U8 = Uint8Array;
  const reject = (error) => Promise.reject(error);

  function invoke(name, args) {
    if (typeof name !== "string") return reject(new TypeError("command name must be a string"));
    let message;
    if (args instanceof ArrayBuffer) {
      message = { key: KEY, name, bytes: arrayFrom(new U8(args)) };
    } else if (isView(args)) {
      message = { key: KEY, name, bytes: arrayFrom(new U8(args.buffer, args.byteOffset, args.byteLength)) };
    } else {
      message = { key: KEY, name, args: args === undefined ? {} : args };
    }
    try {
      return apply(post, channel, [message]);
    } catch (error) {
      return reject(error);
    }
  }

  const op = (name) => () => invoke("window:" + name, {});
  const currentWindow = Object.freeze({
    minimize: op("minimize"),
    close: op("close"),
    hide: op("hide"),
    show: op("show"),
    setFocus: op("set_focus"),
    startDragging: op("start_dragging"),
  });

  // Events from the shell. Where the shell cannot push them (WebKitGTK), one call waits on the
  // shell at a time and is answered with the events posted meanwhile. Only this closure holds
  // the key that the wait needs, so nothing else (another frame, a page script) can receive
  // or forge them.
  const listeners = new Map();
  let waiting = false;
  const emit = (event) => {
    const handlers = listeners.get(event && event.name);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler(event.detail);
      } catch (error) {
        console.error(error);
      }
    }
  };
  const waitForEvents = () => {
    invoke("page:next_events", {}).then((events) => {
      if (isArray(events)) for (let i = 0; i < events.length; i += 1) emit(events[i]);
      waitForEvents();
    }, () => { waiting = false; });
  };
  function on(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function") {
      throw new TypeError("on(event, handler) takes an event name and a function");
    }
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    handlers.add(handler);
    if (!pushesEvents && !waiting) {
      waiting = true;
      waitForEvents();
    }
    return () => { handlers.delete(handler); };
  }

  const pauseInstall = () => invoke("install:pause", {});

  Object.defineProperty(window, "__TARNOVEK__", {
    value: Object.freeze({ invoke, on, pauseInstall, window: currentWindow }),
    enumerable: false, configurable: false, writable: false,
  });

  // The web view has no notion of the page's drag areas: the page marks them with the custom
  // property --app-region (drag / no-drag, inherited), and a primary press there starts a
  // window move.
  const computedStyle = window.getComputedStyle;
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    let element = event.target;
    while (element && element.nodeType !== 1) element = element.parentNode;
    if (!element) return;
    const region = computedStyle(element).getPropertyValue("--app-region").trim();
    if (region !== "drag") return;
    event.preventDefault();
    currentWindow.startDragging().catch(() => {});
  }, true);
})();
)JS";

}  // namespace

std::string page_bridge_script(std::string_view run_key, BridgeChannel channel) {
  const std::string_view adapter =
      channel == BridgeChannel::webview2 ? kWebView2Channel : kWebKitChannel;
  std::string script;
  script.reserve(kScriptHead.size() + run_key.size() + adapter.size() + kScriptBody.size());
  script.append(kScriptHead).append(run_key).append(adapter).append(kScriptBody);
  return script;
}

}  // namespace tarnovek::shell
