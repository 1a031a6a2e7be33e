#include "shell/page_bridge_script.h"

namespace tarnovek::shell {
namespace {

// The key stays in this closure: nothing the page can enumerate holds it. The channel and the
// functions used to post are captured before the page's script runs, so a later change of
// the page's globals cannot see the key. A frame of another origin can reach the channel but
// not the key, and the shell drops every message without it.
constexpr std::string_view kScriptHead = R"JS((() => {
  "use strict";
  const KEY = ")JS";

constexpr std::string_view kScriptTail = R"JS(";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tarnovek;
  if (!channel || window.top !== window) return;
  const post = channel.postMessage;
  const apply = Reflect.apply;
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

  // Events from the shell: one call waits on the shell at a time and is answered with the
  // events posted meanwhile. Only this closure holds the key that the wait needs, so nothing
  // else (another frame, a page script) can receive or forge them.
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
    if (!waiting) {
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

std::string page_bridge_script(std::string_view run_key) {
  std::string script;
  script.reserve(kScriptHead.size() + run_key.size() + kScriptTail.size());
  script.append(kScriptHead).append(run_key).append(kScriptTail);
  return script;
}

}  // namespace tarnovek::shell
