#include <fcntl.h>
#include <unistd.h>

#include "platform/durability.h"
#include "platform/os_error.h"

namespace tarnovek::platform {
namespace {

// Runs `sync` on a descriptor of `path`, opened with `flags`.
template <typename Sync>
Status with_descriptor(const std::string& path, int flags, Sync sync) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  const Status result = sync(fd) == 0 ? Status{} : fail(last_os_error_text());
  ::close(fd);
  return result;
}

}  // namespace

Status sync_files(const std::vector<std::string>& files) {
  if (files.empty()) return {};
#if defined(__linux__)
  // Each file's pages written and waited for, without a commit of the file system's journal per
  // file; then one fdatasync commits the journal with every file's size and blocks (a journaled
  // file system commits in order). A sync of the whole file system would also wait for data
  // that is not the client's, such as the downloaded archive.
  constexpr unsigned kWriteAndWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  for (const std::string& file : files) {
    auto written = with_descriptor(
        file, O_RDONLY, [](int fd) { return ::sync_file_range(fd, 0, 0, kWriteAndWait); });
    if (!written) return written;
  }
  return with_descriptor(files.back(), O_RDONLY, [](int fd) { return ::fdatasync(fd); });
#else
  for (const std::string& file : files) {
    auto synced = with_descriptor(file, O_RDONLY, [](int fd) { return ::fdatasync(fd); });
    if (!synced) return synced;
  }
  return {};
#endif
}

Status sync_folder(const std::string& folder) {
  return with_descriptor(folder, O_RDONLY | O_DIRECTORY, [](int fd) { return ::fsync(fd); });
}

}  // namespace tarnovek::platform
