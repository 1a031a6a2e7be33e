#include "install/installer_check.h"
#include "install/self_update.h"
#include "launcher_config.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "platform/signature.h"

namespace tarnovek::install {
namespace {

// A path as NSIS takes an install folder: without the extended-length prefix, which it does not
// understand (\\?\C:\x becomes C:\x, \\?\UNC\s\x becomes \\s\x).
std::string without_long_prefix(std::string path) {
  if (path.starts_with("\\\\?\\UNC\\")) {
    path.replace(0, 8, "\\\\");
  } else if (path.starts_with("\\\\?\\")) {
    path.erase(0, 4);
  }
  return path;
}

}  // namespace

Status prepare_installer(const std::string& file, const std::string&, std::string_view publisher) {
  return platform::verify_publisher_signature(file, std::string(publisher));
}

Result<platform::ProcessStart> installer_start(const std::string& file) {
  auto launcher = platform::executable_path();
  if (!launcher) return fail("cannot find the launcher's own folder: " + launcher.error());
  auto folder = platform::folder_part(without_long_prefix(*launcher));
  if (!folder) return fail("cannot find the launcher's own folder in " + *launcher);
  // NSIS takes "/D=" only as the last item of the command line and reads the rest of the line
  // as the folder, quotes included: so it is never quoted, even with spaces in it.
  return platform::ProcessStart{
      .program = file, .args = {}, .working_directory = {}, .unquoted_tail = "/D=" + *folder};
}

std::string_view built_in_publisher() {
  return config::kPublisherName;
}

}  // namespace tarnovek::install
