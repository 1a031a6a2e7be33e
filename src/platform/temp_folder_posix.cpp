/*
 * Builds the application's folder path under the user's cache base and answers it only once
 * make_private_folder has succeeded.
 */
#include "launcher_config.h"
#include "platform/path_rules.h"
#include "platform/private_folder_posix.h"
#include "platform/temp_folder.h"

namespace tarnovek::platform {

Result<std::string> user_temp_folder() {
  std::string base = user_base_folder("XDG_CACHE_HOME", ".cache");
  // Checked before joining, since no folder can be placed without a base.
  if (base.empty()) return fail("no home folder to keep temporary files in (HOME is not set)");
  std::string folder = join_posix_style(base, config::kAppId);
  if (auto made = make_private_folder(folder); !made) return fail(made.error());
  return folder;
}

}  // namespace tarnovek::platform
