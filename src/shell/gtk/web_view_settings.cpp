#include "shell/gtk/web_view_settings.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tarnovek::shell::gtk {
namespace {

// The mean colour of the page's background (dark brown); shown until the page paints.
constexpr GdkRGBA kPageBackground{30 / 255.0, 19 / 255.0, 16 / 255.0, 1.0};
constexpr const char* kWindowBackgroundCss = "window { background-color: #1e1310; }";

#if TARNOVEK_TEST_BUILD
bool listed(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    std::string_view item = list.substr(0, list.find(','));
    if (item == name || item == "all") return true;
    list.remove_prefix(std::min(list.size(), item.size() + 1));
  }
  return false;
}
#endif

}  // namespace

LightSettings light_settings() {
  LightSettings light;
#if TARNOVEK_TEST_BUILD
  const char* defaults = std::getenv("TARNOVEK_WEBKIT_DEFAULTS");
  std::string_view keep = defaults ? defaults : "";
  light.software_rendering = !listed(keep, "compositing");
  light.no_caches = !listed(keep, "cache");
  light.no_storage = !listed(keep, "storage");
  light.release_when_hidden = !listed(keep, "release");
  light.page_background = !listed(keep, "background");
#endif
  return light;
}

WebKitWebContext* new_page_web_context(const LightSettings& light, const std::string& data_dir,
                                       const std::string& cache_dir) {
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));
  g_object_unref(data_manager);
  if (context && light.no_caches) {
    // One page from memory, never reloaded from the web: WebKit's memory and disk caches for
    // resources and pages would only hold copies nobody asks for again.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  return context;
}

void apply_view_settings(WebKitWebView* view, const LightSettings& light) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (light.software_rendering) {
    // Composited layers put the page through GL, which under a software GL compiles shaders
    // and more than doubles the web process's memory, and keeps it once loaded. The page's
    // animations (a progress bar, an overlay) keep the display's rate without it.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  }
  if (light.no_caches) webkit_settings_set_enable_page_cache(settings, FALSE);
  if (light.no_storage) {
    // The page keeps nothing between runs.
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
  }
  if (light.page_background) webkit_web_view_set_background_color(view, &kPageBackground);
}

void apply_window_background(GtkWidget* window, const LightSettings& light) {
  if (!light.page_background) return;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void release_heap_memory(const LightSettings& light) {
  if (light.release_when_hidden) malloc_trim(0);
}

}  // namespace tarnovek::shell::gtk
