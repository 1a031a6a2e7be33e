#include "shell/webview2/webview2_shell.h"

#include <dwmapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string_view>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"
#include "shell/page_bridge_script.h"
#include "shell/webview2/com_callback.h"
#include "shell/webview2/dpi_awareness.h"
#include "shell/webview2/environment_options.h"
#include "shell/webview2/runtime_missing_dialog.h"

namespace tarnovek::shell::webview2 {
namespace {

constexpr const wchar_t* kWindowClass = L"TarnovekLauncherWindow";
// Frameless, not resizable, but minimisable and closable by the system (taskbar, Alt+F4).
constexpr DWORD kWindowStyle = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
// Resource ids of src/shell/win/launcher.rc.in.
constexpr WORD kIconGroupId = 1;
constexpr WORD kWindowIconId = 2;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WebView2Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return shell->on_message(window, message, wparam, lparam);
}

bool register_window_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.lpszClassName = kWindowClass;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The context's 32 x 32 RGBA picture as an icon, for programs without the icon resources.
HICON icon_from_picture(const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = icon.width;
  header.bV5Height = -icon.height;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON result = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return result;
}

HICON resource_icon(WORD id, int size_metric) {
  const int size = GetSystemMetrics(size_metric);
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                       size, size, LR_DEFAULTCOLOR));
}

Result<std::wstring> local_app_data() {
  PWSTR base = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
  if (FAILED(found)) {
    CoTaskMemFree(base);
    return fail("cannot find the local application-data folder: " + hresult_text(found));
  }
  std::wstring folder = base;
  CoTaskMemFree(base);
  return folder;
}

struct WindowFrame {
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  int width = 0;
  int height = 0;
};

// The window around a client area of the configured logical size at `dpi`, centred in the
// primary monitor's work area when the settings ask for it.
WindowFrame window_frame(const WindowSettings& settings, UINT dpi) {
  RECT frame{0, 0, scaled_to_dpi(settings.width, dpi), scaled_to_dpi(settings.height, dpi)};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  WindowFrame placed;
  placed.width = frame.right - frame.left;
  placed.height = frame.bottom - frame.top;
  if (settings.centred) {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    placed.x = work.left + (work.right - work.left - placed.width) / 2;
    placed.y = work.top + (work.bottom - work.top - placed.height) / 2;
  }
  return placed;
}

// State of one asynchronous creation: shared with its completion handler, which may outlive
// the wait when the loop ends first.
template <class Interface>
struct Creation {
  bool done = false;
  HRESULT result = E_FAIL;
  ComPtr<Interface> created;
};

}  // namespace

bool is_page_uri(const wchar_t* uri) {
  if (uri == nullptr) return false;
  std::wstring_view text(uri);
  text = text.substr(0, text.find(L'#'));
  return text == kPageUri;
}

std::string hresult_text(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    return platform::os_error_text(static_cast<int>(HRESULT_CODE(result)));
  }
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(result));
  return text;
}

Result<std::unique_ptr<WindowShell>> build_webview2_shell(ShellBuilder builder, AppContext context,
                                                          WebEngine engine) {
  auto shell =
      std::make_unique<WebView2Shell>(std::move(builder), std::move(context), std::move(engine));
  if (auto built = shell->build(); !built) return fail(built.error());
  return shell;
}

WebView2Shell::WebView2Shell(ShellBuilder builder, AppContext context, WebEngine engine)
    : builder_(std::move(builder)), context_(std::move(context)), engine_(std::move(engine)) {}

WebView2Shell::~WebView2Shell() {
  if (queue_) queue_->shutdown();
  tasks_.close();
  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
  environment_.Reset();
  discard_window();
  if (com_initialized_) CoUninitialize();
}

void WebView2Shell::discard_window() {
  if (!window_) return;
  // Without the loop's ending: a quit message left behind would end the next loop of this
  // thread (the missing-runtime dialog's).
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  tasks_.close();
  DestroyWindow(window_);
  window_ = nullptr;
  loop_window_ = nullptr;
}

Status WebView2Shell::build() {
  // Before any window of the process (COM's apartment window, the missing runtime's dialog
  // too): the awareness is to be declared before the first one is made.
  declare_per_monitor_dpi_awareness();
  // WebView2 lives in a single-threaded apartment: this thread, which then runs the loop.
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(apartment)) return fail("cannot set up COM: " + hresult_text(apartment));
  com_initialized_ = true;

  // Before any window: a failed start leaves none on the screen.
  std::wstring version;
  const HRESULT found = engine_.available_version(version);
  if (FAILED(found) || version.empty()) {
    runtime_missing();
    return fail("cannot find the WebView2 runtime: " +
                hresult_text(FAILED(found) ? found : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  }

  if (auto made = create_window(); !made) return made;
  // Each step that waits for the runtime may see the window closed meanwhile; the start then
  // ends there, quietly, and run() ends at once.
  if (auto made = create_environment(); !made || start_ended_) return made;
  if (auto made = create_controller(); !made || start_ended_) return made;
  return set_up_view();
}

void WebView2Shell::runtime_missing() {
  discard_window();
  show_runtime_missing_dialog();
}

Status WebView2Shell::create_window() {
  if (!register_window_class()) {
    return fail("cannot register the window class: " + platform::last_os_error_text());
  }
  const WindowSettings& settings = context_.main_window;
  // The configured client size is in logical pixels; the process is DPI aware, so it is
  // scaled here to the primary monitor's DPI, where the window opens.
  const UINT dpi = system_dpi();
  const WindowFrame frame = window_frame(settings, dpi);
  const std::wstring title = platform::to_wide(context_.identity.product_name);
  HWND window =
      CreateWindowExW(0, kWindowClass, title.c_str(), kWindowStyle, frame.x, frame.y, frame.width,
                      frame.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) {
    return fail("cannot create the main window: " + platform::last_os_error_text());
  }
  window_ = window;
  loop_window_ = window;
  tasks_.open(window);
  // The monitor's own DPI differs from the system's after a change of scale without a new
  // sign-in: size for the monitor the window is on.
  if (const UINT monitor_dpi = GetDpiForWindow(window); monitor_dpi != 0 && monitor_dpi != dpi) {
    const WindowFrame fitted = window_frame(settings, monitor_dpi);
    SetWindowPos(window, nullptr, fitted.x, fitted.y, fitted.width, fitted.height,
                 SWP_NOZORDER | SWP_NOACTIVATE | (settings.centred ? 0 : SWP_NOMOVE));
  }

  HICON big = resource_icon(kIconGroupId, SM_CXICON);
  HICON small = resource_icon(kWindowIconId, SM_CXSMICON);
  if (big == nullptr) big = icon_from_picture(context_.icon);
  if (small == nullptr) small = big;
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));

  // The system's shadow around the frameless window.
  const MARGINS shadow{1, 1, 1, 1};
  (void)DwmExtendFrameIntoClientArea(window_, &shadow);

  if (settings.visible) {
    ShowWindow(window_, SW_SHOW);
    if (settings.focused) SetForegroundWindow(window_);
  }
  return {};
}

bool WebView2Shell::pump_until(const bool& done) {
  MSG message;
  while (!done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // Left for run(), whose loop then ends at once.
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      start_ended_ = true;
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
    // Closed meanwhile (its quit message is queued by now).
    if (window_ == nullptr) {
      start_ended_ = true;
      return false;
    }
  }
  return true;
}

Status WebView2Shell::create_environment() {
  auto base = local_app_data();
  if (!base) return fail(base.error());
  const std::wstring data_folder =
      platform::to_wide(platform::path_join(platform::to_utf8(*base), context_.identity.app_id));

  auto state = std::make_shared<Creation<ICoreWebView2Environment>>();
  auto done = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [state](HRESULT result, ICoreWebView2Environment* environment) {
        state->result = result;
        state->created = environment;
        state->done = true;
        return S_OK;
      });
  auto options = make_environment_options();
  const HRESULT started =
      engine_.create_environment(data_folder.c_str(), options.Get(), done.Get());
  if (FAILED(started)) {
    state->result = started;
    state->done = true;
  }
  if (!pump_until(state->done)) return {};
  if (FAILED(state->result) || !state->created) {
    const HRESULT result = FAILED(state->result) ? state->result : E_POINTER;
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      runtime_missing();
      return fail("cannot find the WebView2 runtime: " + hresult_text(result));
    }
    return fail("cannot create the WebView2 environment: " + hresult_text(result));
  }
  environment_ = state->created;
  return {};
}

Status WebView2Shell::create_controller() {
  auto state = std::make_shared<Creation<ICoreWebView2Controller>>();
  auto done = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [state](HRESULT result, ICoreWebView2Controller* controller) {
        state->result = result;
        state->created = controller;
        state->done = true;
        return S_OK;
      });
  const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done.Get());
  if (FAILED(started)) {
    state->result = started;
    state->done = true;
  }
  if (!pump_until(state->done)) return {};
  if (FAILED(state->result) || !state->created) {
    return fail("cannot create the web view: " +
                hresult_text(FAILED(state->result) ? state->result : E_POINTER));
  }
  controller_ = state->created;
  const HRESULT got = controller_->get_CoreWebView2(view_.GetAddressOf());
  if (FAILED(got) || !view_) return fail("cannot reach the web view: " + hresult_text(got));
  controller_->put_IsVisible(TRUE);
  fit_controller();
  // The window took the focus when it was shown, before the web view existed: hand it on.
  if (context_.main_window.visible && context_.main_window.focused) focus_page();
  return {};
}

void WebView2Shell::focus_page() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Shell::fit_controller() {
  if (!controller_ || !window_) return;
  RECT bounds{};
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

int WebView2Shell::run() {
  // A start that was ended by a close left the loop's quit message: this loop ends at once.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A command that is still running cannot be stopped; the process ends around it instead
  // of unwinding state the worker still uses.
  if (queue_) {
    queue_->drop_waiting();
    if (!queue_->idle()) exit_now(exit_code_);
    queue_->shutdown();
  }
  return exit_code_;
}

bool WebView2Shell::request_exit(int code) {
  HWND window = loop_window_;
  return window != nullptr &&
         PostMessageW(window, kExitRequestMessage, static_cast<WPARAM>(code), 0) != 0;
}

void WebView2Shell::exit_now(int code) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

bool WebView2Shell::stop_requested() const {
  return stop_requested_;
}

bool WebView2Shell::post_to_loop(std::function<void()> task) {
  return tasks_.post(std::move(task));
}

void WebView2Shell::begin_close(bool pause_running) {
  if (!window_) return;
  if (!queue_ || queue_->idle()) {
    DestroyWindow(window_);
    return;
  }
  closing_ = true;
  close_pending_ = true;
  queue_->drop_waiting();
  // The running install stops at its next buffer, as on the page's Cancel, and keeps what it
  // fetched for the next start.
  if (pause_running) stop_requested_ = true;
}

void WebView2Shell::close_if_pending() {
  if (close_pending_ && window_ && queue_->idle()) DestroyWindow(window_);
}

void WebView2Shell::on_destroy() {
  loop_window_ = nullptr;
  window_ = nullptr;
  // Answers and events still on their way have nobody to go to.
  tasks_.close();
  if (queue_) queue_->drop_waiting();
  if (controller_) controller_->Close();
  // No window is left: the application ends with code 0 unless an exit code was asked for.
  PostQuitMessage(exit_code_);
}

LRESULT WebView2Shell::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunTaskMessage:
      tasks_.run_next();
      return 0;
    case kExitRequestMessage:
      exit_code_ = static_cast<int>(wparam);
      begin_close(false);
      return 0;
    case WM_CLOSE:
      begin_close(true);
      return 0;
    case WM_DESTROY:
      on_destroy();
      return 0;
    case WM_SIZE:
      fit_controller();
      break;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      fit_controller();
      return 0;
    }
    case WM_SETFOCUS:
      // The window is activated (Alt+Tab, the taskbar, set_focus): the page takes the keys.
      focus_page();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tarnovek::shell::webview2
