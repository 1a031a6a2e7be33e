/*
 * Fills the context from the build's config constants, the embedded page and the window icon; the
 * window title reuses the product name, and the other window settings keep their defaults from
 * WindowSettings.
 */
#include "shell/app_context.h"

#include "launcher_config.h"
#include "shell/embedded_page.h"

namespace tarnovek::shell {

AppContext generate_app_context() {
  AppContext context;
  context.identity = Identity{
      .product_name = config::kProductName,
      .version = config::kLauncherVersion,
      .app_id = config::kAppId,
      .package_description = config::kPackageDescription,
      .authors = config::kAuthors,
  };
  context.main_window.title = config::kProductName;
  context.page_brotli = embedded_page_brotli();
  context.icon = make_window_icon();
  return context;
}

}  // namespace tarnovek::shell
