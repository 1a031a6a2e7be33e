#include <fcntl.h>
#include <unistd.h>

#include "platform/durability.h"
#include "platform/os_error.h"

namespace tarnovek::platform {
namespace {

Status sync_descriptor_of(const std::string& path, int flags, bool whole_file_system) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  const int synced = whole_file_system ? ::syncfs(fd) : ::fsync(fd);
  const Status result = synced == 0 ? Status{} : fail(last_os_error_text());
  ::close(fd);
  return result;
}

}  // namespace

Status sync_files(const std::vector<std::string>& files) {
  if (files.empty()) return {};
  return sync_descriptor_of(files.front(), O_RDONLY, true);
}

Status sync_folder(const std::string& folder) {
  return sync_descriptor_of(folder, O_RDONLY | O_DIRECTORY, false);
}

}  // namespace tarnovek::platform
