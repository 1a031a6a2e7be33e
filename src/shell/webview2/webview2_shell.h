// The WebView2 window shell: one frameless Win32 window holding one WebView2 controller that
// shows the embedded page, the page-side bridge and the page's built-in window operations.
// Every WebView2 call happens on the thread that built the shell (an STA), which then runs
// the message loop; commands run on the CommandQueue's worker.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "WebView2.h"
#include "host/app_handle.h"
#include "shell/shell_ops.h"
#include "shell/webview2/loop_tasks.h"
#include "shell/webview2/page_loads.h"
#include "shell/webview2/web_engine.h"
#include "shell/window_acl.h"
#include "shell/window_shell.h"

namespace tarnovek::shell::webview2 {

using Microsoft::WRL::ComPtr;

// The one address of the page.
inline constexpr const wchar_t* kPageUri = L"app://localhost/index.html";
inline constexpr const wchar_t* kPageFilter = L"app://localhost/*";

// True for the page's own address, with or without a fragment.
bool is_page_uri(const wchar_t* uri);

// Messages of the shell's own to its window.
inline constexpr UINT kRunTaskMessage = WM_APP + 1;
inline constexpr UINT kExitRequestMessage = WM_APP + 2;

class WebView2Shell final : public WindowShell, public AppHandle {
 public:
  WebView2Shell(ShellBuilder builder, AppContext context, WebEngine engine);
  ~WebView2Shell() override;
  WebView2Shell(const WebView2Shell&) = delete;
  WebView2Shell& operator=(const WebView2Shell&) = delete;

  // The window, the environment, the controller and the page. Failure: a description; a
  // missing runtime has been told to the user by then. A close of the window (or the end of
  // the loop) while the web view is being made is no failure: the start stops there, and
  // run() ends at once with the exit code.
  Status build();

  int run() override;
  bool request_exit(int code) override;
  [[noreturn]] void exit_now(int code) override;
  void post_page_event(std::string_view name, std::string_view detail_json) override;
  bool stop_requested() const override;

  HWND window() const { return window_; }
  // The window procedure of the main window; `window` is given before CreateWindowExW returns.
  LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  Status create_window();
  Status create_environment();
  Status create_controller();
  Status set_up_view();
  Status add_bridge_script();
  // Pumps messages until `done` is set. False when the start was ended first: the window was
  // closed, or the loop was asked to end (its quit message is left for run()).
  bool pump_until(const bool& done);
  void runtime_missing();
  // Destroys the window without ending the loop.
  void discard_window();

  // Page side (page_request.cpp, bridge.cpp, page_view.cpp).
  HRESULT serve_page(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void submit_command(commands::CommandCall call, const nlohmann::json& id);
  void answer(const nlohmann::json& id, const Result<nlohmann::json>& result);
  void post_json(const nlohmann::json& message);
  bool page_is_shown();

  // Window side (window_ops.cpp).
  Result<nlohmann::json> run_window_op(WindowOp op);
  void run_shell_op(ShellOp op, const std::string& name, const nlohmann::json& id);

  bool post_to_loop(std::function<void()> task);
  // A close (pause_running: the system's close) or an exit request: at once when no command
  // runs, else once the running command has answered; calls not yet started are dropped.
  void begin_close(bool pause_running);
  void close_if_pending();
  void on_destroy();
  void fit_controller();
  // Keyboard focus into the page (its main action), so that keys work without a click.
  void focus_page();

  ShellBuilder builder_;
  AppContext context_;
  WebEngine engine_;
  HWND window_ = nullptr;
  // The loop's window for other threads: null once it is destroyed.
  std::atomic<HWND> loop_window_{nullptr};
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::unique_ptr<CommandQueue> queue_;
  // Answers and events on their way from the worker to the loop.
  LoopTasks tasks_{kRunTaskMessage};
  PageLoads loads_;
  // Set by the page's pause request or a close during a command, polled by the running
  // install from the worker; cleared when the next command starts.
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> closing_{false};
  bool close_pending_ = false;
  bool com_initialized_ = false;
  // The window was closed or the loop ended while the web view was being made.
  bool start_ended_ = false;
  int exit_code_ = 0;
};

// HRESULT as the system's error text.
std::string hresult_text(HRESULT result);

}  // namespace tarnovek::shell::webview2
