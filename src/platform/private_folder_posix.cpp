#include "platform/private_folder_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/path_rules.h"

namespace tarnovek::platform {
namespace {

std::string absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] == '/') ? std::string(value) : std::string();
}

std::string home_folder() {
  std::string home = absolute_variable("HOME");
  if (home.empty()) {
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir != nullptr) {
      if (user->pw_dir[0] == '/') home = user->pw_dir;
    }
  }
  return home;
}

// Creates the missing folders of `path` from the top down, each 0700 as the cache and state
// folders of a fresh home would be; folders that exist keep their mode.
Status create_private_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(part + ": " + last_os_error_text());
    }
  }
  return {};
}

Status not_private(const std::string& folder) {
  return fail(folder + ": not a private folder of this user (os error " + std::to_string(EACCES) +
              ")");
}

// The folder must be a real folder (not a link) owned by us. A mode that lets others in is
// narrowed to 0700: the folder is ours, and the web view may have made it first with a wider
// one.
Status make_private(const std::string& folder) {
  int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    return errno == ELOOP || errno == ENOTDIR ? not_private(folder)
                                              : fail(folder + ": " + last_os_error_text());
  }
  struct stat info {};
  bool ours = ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode) &&
              info.st_uid == ::geteuid() &&
              ((info.st_mode & 077) == 0 || ::fchmod(descriptor, 0700) == 0);
  ::close(descriptor);
  return ours ? Status{} : not_private(folder);
}

}  // namespace

std::string user_base_folder(const char* name, const char* fallback) {
  if (std::string base = absolute_variable(name); !base.empty()) return base;
  std::string home = home_folder();
  return home.empty() ? std::string() : join_posix_style(home, fallback);
}

Status make_private_folder(const std::string& folder) {
  if (auto made = create_private_folders(folder); !made) return made;
  return make_private(folder);
}

}  // namespace tarnovek::platform
