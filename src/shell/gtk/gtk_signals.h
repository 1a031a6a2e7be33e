// GObject signal handlers of the shell; each forwards to GtkWindowShell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarnovek::shell::gtk {

// GTK and WebKit call these with the pointer given at connection, which the handlers that use it
// cast back to GtkWindowShell unchecked, so build() has to pass `this`. A gboolean result of TRUE
// ends the signal's handling there, default action included.
gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer shell);
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer shell);
gboolean on_view_button_press(GtkWidget* view, GdkEventButton* event, gpointer shell);
gboolean on_view_scroll(GtkWidget* view, GdkEventScroll* event, gpointer shell);
// TRUE keeps the window open while a command is unfinished; its answer then leads to the destroy.
gboolean on_window_delete(GtkWidget* window, GdkEvent* event, gpointer shell);
void on_window_destroy(GtkWidget* window, gpointer shell);
void on_view_close(WebKitWebView* view, gpointer shell);
void on_view_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer shell);
gboolean on_window_state_event(GtkWidget* window, GdkEventWindowState* event, gpointer shell);
void on_page_request(WebKitURISchemeRequest* request, gpointer shell);

}  // namespace tarnovek::shell::gtk
