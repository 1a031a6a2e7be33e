// The WebKitGTK window shell: one undecorated GTK window holding one web view that shows the
// embedded page, the page-side bridge and its built-in window operations.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/app_handle.h"
#include "shell/gtk/page_events.h"
#include "shell/gtk/web_view_settings.h"
#include "shell/shell_ops.h"
#include "shell/window_acl.h"
#include "shell/window_shell.h"

namespace tarnovek::shell::gtk {

// The last primary-button press on the web view: a window move has to start from the press
// that the page saw, with its root position and time.
struct PointerPress {
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
};

class GtkWindowShell final : public WindowShell, public AppHandle {
 public:
  GtkWindowShell(ShellBuilder builder, AppContext context);
  ~GtkWindowShell() override;

  // Creates the web context, the window and the web view and starts loading the page.
  Status build();

  int run() override;
  bool request_exit(int code) override;
  [[noreturn]] void exit_now(int code) override;
  void post_page_event(std::string_view name, std::string_view detail_json) override;
  bool stop_requested() const override;

  // Signal entry points (gtk_signals.cpp).
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool on_delete();
  // Closes the main window as the system's close command does.
  void close_window();
  void on_destroy();
  void on_button_press(const GdkEventButton& event);
  void on_window_state(const GdkEventWindowState& event);
  void on_load_changed(WebKitLoadEvent event);
  void serve_page(WebKitURISchemeRequest* request);

  // Runs a granted window operation on the event loop; its JSON answer or error text.
  Result<nlohmann::json> run_window_op(WindowOp op);
  // Runs one of the shell's own operations on the event loop and answers `pending`.
  void run_shell_op(ShellOp op, std::shared_ptr<PendingReply> pending);

 private:
  bool post_to_loop(std::function<void()> task);
  void close_if_pending();

  ShellBuilder builder_;
  AppContext context_;
  LightSettings light_ = light_settings();
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<CommandQueue> queue_;
  std::atomic<bool> loop_open_{true};
  // Set by the page's pause request, polled by the running install from the worker.
  std::atomic<bool> stop_requested_{false};
  // Set once the window is being closed; unlike the page's request it holds for every command
  // that still starts, so a close is never lost to the next command clearing the request.
  std::atomic<bool> closing_{false};
  PageEventChannel page_events_;
  int exit_code_ = 0;
  bool close_pending_ = false;
  bool minimized_ = false;
  PointerPress last_press_;
};

// The one address of the page: app://localhost/index.html.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageUri = "app://localhost/index.html";

// True for the page's own address, with or without a fragment.
bool is_page_uri(const char* uri);

// Test builds only (automation.cpp): lets WebKitWebDriver drive the main view.
bool automation_allowed();
// `view` is read when a session starts, after the view exists.
void allow_automation(WebKitWebContext* web_context, WebKitWebView* const* view);

}  // namespace tarnovek::shell::gtk
