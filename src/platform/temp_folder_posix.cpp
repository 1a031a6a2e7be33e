#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/temp_folder.h"

namespace tarnovek::platform {
namespace {

// A real folder (not a link), owned by us, that nobody else can write or enter.
bool is_private_folder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

Result<std::string> user_temp_folder() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] == '/' && is_private_folder(runtime_dir)) {
    return std::string(runtime_dir);
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
  std::string folder = join_posix_style(base, "tarnovek-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(folder + ": " + last_os_error_text());
  }
  if (!is_private_folder(folder)) {
    return fail(folder + ": not a private folder of this user (os error " + std::to_string(EACCES) +
                ")");
  }
  return folder;
}

}  // namespace tarnovek::platform
