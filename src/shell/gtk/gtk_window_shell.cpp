#include "shell/gtk/gtk_window_shell.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/gtk/gtk_signals.h"
#include "shell/gtk/web_view_settings.h"
#include "shell/page_bridge_script.h"

namespace tarnovek::shell {

namespace {

// The display that GTK tried: its own --display argument, else what the environment names.
// GDK answers only the argument, so without this the message would end at the colon.
std::string failed_display_text() {
  if (const char* argument = gdk_get_display_arg_name(); argument != nullptr && *argument) {
    return argument;
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool has_x11 = x11 != nullptr && *x11 != '\0';
  const bool has_wayland = wayland != nullptr && *wayland != '\0';
  if (has_x11 && has_wayland) return std::string(wayland) + " (Wayland) nor " + x11 + " (X11)";
  if (has_x11) return x11;
  if (has_wayland) return wayland;
  return "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)";
}

}  // namespace

Result<std::unique_ptr<WindowShell>> build_window_shell(ShellBuilder builder, AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open display: " + failed_display_text());
  }
  auto shell = std::make_unique<gtk::GtkWindowShell>(std::move(builder), std::move(context));
  if (auto built = shell->build(); !built) return fail(built.error());
  return shell;
}

namespace gtk {
namespace {

std::string user_folder(const char* base, std::string_view app_id) {
  gchar* path = g_build_filename(base, std::string(app_id).c_str(), nullptr);
  std::string folder(path);
  g_free(path);
  return folder;
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  // The pixbuf copies the pixels, so the context keeps owning its own.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

bool is_page_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view text(uri);
  text = text.substr(0, text.find('#'));
  return text == kPageUri;
}

GtkWindowShell::GtkWindowShell(ShellBuilder builder, AppContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {}

GtkWindowShell::~GtkWindowShell() {
  if (queue_) queue_->shutdown();
  page_events_.close();
  if (window_) gtk_widget_destroy(window_);
  if (content_manager_) g_object_unref(content_manager_);
  if (web_context_) g_object_unref(web_context_);
}

Status GtkWindowShell::build() {
  const Identity& id = context_.identity;
  g_set_prgname(std::string(id.app_id).c_str());
  g_set_application_name(std::string(id.product_name).c_str());

  // Cache and storage live in folders named after the application identifier.
  std::string data_dir = user_folder(g_get_user_data_dir(), id.app_id);
  std::string cache_dir = user_folder(g_get_user_cache_dir(), id.app_id);
  web_context_ = new_page_web_context(light_, data_dir, cache_dir);
  if (!web_context_) return fail("cannot create the web context");
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, on_page_request, this, nullptr);
  if (automation_allowed()) allow_automation(web_context_, &view_);

  content_manager_ = webkit_user_content_manager_new();
  std::string script = page_bridge_script(builder_.run_key());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, user_script);
  webkit_user_script_unref(user_script);
  std::string channel(kBridgeChannel);
  std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(on_bridge_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_manager_, channel.c_str(), nullptr)) {
    return fail("cannot register the page bridge");
  }

  // A pause request is for the install running when it was made: each command starts
  // without one.
  CommandHandler handler = [this, run = builder_.command_handler()](
                               const commands::CommandCall& call, AppHandle& app) {
    stop_requested_ = false;
    return run(call, app);
  };
  queue_ = std::make_unique<CommandQueue>(
      std::move(handler), *this,
      [this](std::function<void()> task) { return post_to_loop(std::move(task)); });

  const WindowSettings& settings = context_.main_window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(settings.title).c_str());
  gtk_window_set_decorated(window, settings.decorated);
  gtk_window_set_resizable(window, settings.resizable);
  if (settings.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = icon_pixbuf(context_.icon);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  apply_window_background(window_, light_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_window_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state_event), this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                   content_manager_, "is-controlled-by-automation", automation_allowed(), nullptr));
  WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(web_settings, TRUE);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_zoom_text_only(web_settings, FALSE);
  webkit_web_view_set_zoom_level(view_, 1.0);
  apply_view_settings(view_, light_);
  gtk_widget_set_size_request(GTK_WIDGET(view_), settings.width, settings.height);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_view_button_press), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_view_scroll), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_view_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  webkit_web_view_load_uri(view_, kPageUri);
  if (settings.visible) {
    gtk_widget_show_all(window_);
    if (settings.focused) gtk_window_present(window);
  }
  // The page is all the window holds: the keyboard goes to it from the first key press, where
  // the page has put the focus on its main action.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

int GtkWindowShell::run() {
  gtk_main();
  loop_open_ = false;
  // Calls that have not started are never run. A command that is still running cannot be
  // stopped; the process ends around it instead of unwinding state the worker still uses.
  queue_->drop_waiting();
  if (!queue_->idle()) exit_now(exit_code_);
  queue_->shutdown();
  if (window_) gtk_widget_destroy(window_);
  return exit_code_;
}

bool GtkWindowShell::request_exit(int code) {
  return post_to_loop([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

void GtkWindowShell::exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void GtkWindowShell::post_page_event(std::string_view name, std::string_view detail_json) {
  post_to_loop([this, name = std::string(name), detail = std::string(detail_json)] {
    if (view_) page_events_.post(name, detail);
  });
}

bool GtkWindowShell::stop_requested() const {
  return stop_requested_ || closing_;
}

bool GtkWindowShell::post_to_loop(std::function<void()> task) {
  if (!loop_open_) return false;
  auto* heap_task = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap_task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

bool GtkWindowShell::on_delete() {
  // A close waits for the running command to answer; calls not yet started are dropped. A
  // running install is asked to pause at once, as Cancel does, so the close does not wait for
  // a download of gigabytes: what it fetched is kept for the next Update.
  if (queue_->idle()) return false;
  closing_ = true;
  close_pending_ = true;
  queue_->drop_waiting();
  return true;
}

void GtkWindowShell::close_window() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void GtkWindowShell::close_if_pending() {
  if (close_pending_ && window_ && queue_->idle()) gtk_widget_destroy(window_);
}

void GtkWindowShell::on_destroy() {
  window_ = nullptr;
  view_ = nullptr;
  page_events_.close();
  // No window is left: the application ends with code 0 unless an exit code was asked for.
  // (During clean-up after the loop has ended there is no loop left to stop.)
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkWindowShell::on_button_press(const GdkEventButton& event) {
  if (event.type != GDK_BUTTON_PRESS) return;
  last_press_ = PointerPress{event.button, static_cast<gint>(event.x_root),
                             static_cast<gint>(event.y_root), event.time};
}

void GtkWindowShell::on_load_changed(WebKitLoadEvent event) {
  // From the commit on, the old document's script is gone: its wait and the events of the
  // commands it sent must not reach the new one (a reload, a WebDriver refresh).
  if (event == WEBKIT_LOAD_COMMITTED) page_events_.page_loaded();
}

void GtkWindowShell::on_window_state(const GdkEventWindowState& event) {
  minimized_ = (event.new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

}  // namespace gtk
}  // namespace tarnovek::shell
