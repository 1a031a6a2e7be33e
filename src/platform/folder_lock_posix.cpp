#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/folder_lock.h"
#include "platform/os_error.h"

namespace tarnovek::platform {
namespace {

constexpr std::intptr_t kNone = -1;

}  // namespace

Result<std::optional<FolderLock>> FolderLock::try_take(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  // Per open folder description: a second open in this process is refused as well.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<FolderLock>();
    return fail(os_error_text(error));
  }
  return std::optional<FolderLock>(FolderLock(fd, {}));
}

Result<bool> FolderLock::is_at(const std::string& folder) const {
  struct stat held {};
  if (::fstat(static_cast<int>(handle_), &held) != 0) return fail(last_os_error_text());
  // A removed folder has no links left, even while it is open.
  if (held.st_nlink == 0) return false;
  struct stat there {};
  if (::stat(folder.c_str(), &there) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(last_os_error_text());
  }
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), identity_(std::move(other.identity_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
    identity_ = std::move(other.identity_);
  }
  return *this;
}

FolderLock::~FolderLock() {
  release();
}

void FolderLock::release() {
  // Closing the only descriptor lets go of the lock.
  if (handle_ != kNone) ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

}  // namespace tarnovek::platform
