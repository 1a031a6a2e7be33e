// WebKitWebDriver may drive the window only in test builds (TARNOVEK_TEST_BUILD): a shipped
// launcher refuses every automation session.
#include "shell/gtk/gtk_window_shell.h"

namespace tarnovek::shell::gtk {

#if TARNOVEK_TEST_BUILD

namespace {

// The session's browserName must match this name.
constexpr const char* kAutomationName = "tarnovek-launcher";

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return *static_cast<WebKitWebView* const*>(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationName);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

bool automation_allowed() {
  return true;
}

void allow_automation(WebKitWebContext* web_context, WebKitWebView* const* view) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started),
                   const_cast<WebKitWebView**>(view));
}

#else

bool automation_allowed() {
  return false;
}
void allow_automation(WebKitWebContext*, WebKitWebView* const*) {}

#endif

}  // namespace tarnovek::shell::gtk
