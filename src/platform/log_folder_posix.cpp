/*
 * Joins the user's base folder and the application id into the log folder's path, and returns it
 * only once make_private_folder has succeeded on it.
 */
#include "launcher_config.h"
#include "platform/log_folder.h"
#include "platform/path_rules.h"
#include "platform/private_folder_posix.h"

namespace tarnovek::platform {

Result<std::string> launcher_log_folder() {
  std::string base = user_base_folder("XDG_STATE_HOME", ".local/state");
  if (base.empty()) return fail("no home folder to keep the log in (HOME is not set)");
  std::string folder = join_posix_style(base, config::kAppId);
  if (auto made = make_private_folder(folder); !made) return fail(made.error());
  return folder;
}

}  // namespace tarnovek::platform
