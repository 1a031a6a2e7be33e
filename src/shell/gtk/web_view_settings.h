// The web engine's settings for the launcher's one local page, chosen to keep the launcher
// light while the game runs and quick to show: no caches for a page that is never reloaded from
// the web, no web storage, memory handed back while the window is hidden, the page's own
// background colour from the first frame, and software rendering.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace tarnovek::shell::gtk {

// Which of these settings are in force: all of them in the launcher. A test build can leave
// chosen ones at WebKit's defaults through TARNOVEK_WEBKIT_DEFAULTS (a comma-separated list of
// the names below, or "all" for the old launcher), so that the benchmarks measure each against
// the old behaviour in the same run.
struct LightSettings {
  // "compositing": software rendering, no accelerated compositing.
  bool software_rendering = true;
  // "cache": the document-viewer cache model (no memory or disk cache of resources) and no
  // back-forward page cache.
  bool no_caches = true;
  // "storage": no local storage and no web databases.
  bool no_storage = true;
  // "release": freed heap memory handed back when the window hides and after an install.
  bool release_when_hidden = true;
  // "background": the page's colour before its first paint, in the view and the window.
  bool page_background = true;
};

LightSettings light_settings();

// The web context for the page. The website data still lives in the folders named after the
// application; `data_dir` and `cache_dir` are those folders. Null when WebKit refuses.
WebKitWebContext* new_page_web_context(const LightSettings& light, const std::string& data_dir,
                                       const std::string& cache_dir);

// Settings of the view itself; call before the page is loaded.
void apply_view_settings(WebKitWebView* view, const LightSettings& light);

// The window's own background until the view draws: the page's colour, not the theme's grey.
void apply_window_background(GtkWidget* window, const LightSettings& light);

// Hands freed heap memory of the launcher back to the system (after an install, on hide).
void release_heap_memory(const LightSettings& light);

}  // namespace tarnovek::shell::gtk
