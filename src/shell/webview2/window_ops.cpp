// The granted window operations, run on the loop.
#include "platform/wide_text_win.h"
#include "shell/webview2/webview2_shell.h"

namespace tarnovek::shell::webview2 {
namespace {

using nlohmann::json;

json size_json(const RECT& rect) {
  return json{{"width", rect.right - rect.left}, {"height", rect.bottom - rect.top}};
}

}  // namespace

Result<json> WebView2Shell::run_window_op(WindowOp op) {
  if (!window_) return fail("the window no longer exists");
  switch (op) {
    case WindowOp::minimize:
      ShowWindow(window_, SW_MINIMIZE);
      return json(nullptr);
    case WindowOp::unminimize:
      ShowWindow(window_, SW_RESTORE);
      return json(nullptr);
    case WindowOp::close:
      PostMessageW(window_, WM_CLOSE, 0, 0);
      return json(nullptr);
    case WindowOp::hide:
      // The window only: the controller stays visible, so the runtime keeps the page's
      // timers at full rate while the game runs (the page watches it every few seconds).
      ShowWindow(window_, SW_HIDE);
      return json(nullptr);
    case WindowOp::show:
      ShowWindow(window_, SW_SHOW);
      return json(nullptr);
    case WindowOp::set_focus:
      if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
      SetForegroundWindow(window_);
      return json(nullptr);
    case WindowOp::start_dragging:
      // Posted, so that the page has its answer before the system's move loop runs.
      ReleaseCapture();
      PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return json(nullptr);
    case WindowOp::internal_toggle_maximize:
      ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
      return json(nullptr);
    case WindowOp::is_visible:
      return json(IsWindowVisible(window_) != FALSE);
    case WindowOp::is_minimized:
      return json(IsIconic(window_) != FALSE);
    case WindowOp::is_maximized:
      return json(IsZoomed(window_) != FALSE);
    case WindowOp::is_focused:
      return json(GetForegroundWindow() == window_);
    case WindowOp::is_decorated:
      return json(false);
    case WindowOp::is_resizable:
      return json(false);
    case WindowOp::title: {
      wchar_t title[256] = {};
      GetWindowTextW(window_, title, static_cast<int>(std::size(title)));
      return json(platform::to_utf8(title));
    }
    case WindowOp::inner_size: {
      RECT rect{};
      GetClientRect(window_, &rect);
      return size_json(rect);
    }
    case WindowOp::outer_size: {
      RECT rect{};
      GetWindowRect(window_, &rect);
      return size_json(rect);
    }
    case WindowOp::scale_factor:
      return json(static_cast<double>(GetDpiForWindow(window_)) / USER_DEFAULT_SCREEN_DPI);
  }
  return fail("unknown window operation");
}

}  // namespace tarnovek::shell::webview2
