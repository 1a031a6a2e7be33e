#include "shell/gtk/gtk_signals.h"

#include <cstdio>

#include "shell/gtk/gtk_window_shell.h"

namespace tarnovek::shell::gtk {
namespace {

GtkWindowShell& self(gpointer shell) {
  return *static_cast<GtkWindowShell*>(shell);
}

void log_refusal(const char* what, const char* uri) {
  std::fprintf(stderr, "refused %s: %s\n", what, uri ? uri : "(no address)");
}

}  // namespace

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer shell) {
  self(shell).on_script_message(value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The view shows the embedded page and nothing else: no navigation away from it, and
      // no frame inside it (every frame's navigation passes here too). Outside addresses are
      // opened through the open_url command.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_page_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        log_refusal("a navigation", uri);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return FALSE;
  }
  return FALSE;
}

gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer shell) {
  self(shell).on_button_press(*event);
  return FALSE;  // the page still gets the press
}

gboolean on_view_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  // Zoom by wheel is off: a Ctrl+wheel goes nowhere instead of scaling the page.
  return (event->state & GDK_CONTROL_MASK) != 0;
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer shell) {
  return self(shell).on_delete() ? TRUE : FALSE;
}

void on_window_destroy(GtkWidget*, gpointer shell) {
  self(shell).on_destroy();
}

void on_view_close(WebKitWebView*, gpointer shell) {
  // The web view asks to be closed (the end of an automation session, the page's own
  // window.close()): the same as closing the window, including the wait for a running command.
  self(shell).close_window();
}

void on_view_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer shell) {
  self(shell).on_load_changed(event);
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer shell) {
  self(shell).on_window_state(*event);
  return FALSE;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer shell) {
  self(shell).serve_page(request);
}

}  // namespace tarnovek::shell::gtk
