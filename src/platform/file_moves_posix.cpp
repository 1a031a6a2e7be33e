#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_moves.h"
#include "platform/os_error.h"

namespace tarnovek::platform {
namespace {

// nftw passes no context to its callback; removals need none but the first error code, which
// travels as the callback's result.
int remove_one(const char* path, const struct stat*, int type, struct FTW*) {
  int done = (type == FTW_DP) ? ::rmdir(path) : ::unlink(path);
  return done == 0 ? 0 : errno;
}

// The no-replace flag refused by a file system that does not implement it: EINVAL from the
// kernel (a FUSE server without its two-flag rename, network file systems), ENOSYS or
// EOPNOTSUPP from older kernels and some servers.
bool no_replace_refused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

PathKind path_kind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return PathKind::nothing;
  return S_ISDIR(info.st_mode) ? PathKind::folder : PathKind::file;
}

Status check_writable(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  // ENXIO: a FIFO without a reader, or a socket. Nothing is written through it: the rename
  // replaces the node itself, as it replaces a link.
  if (errno == ENOENT || errno == ENXIO) return {};
  return fail(last_os_error_text());
}

Status move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status move_file_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (no_replace_refused(error)) {
    // The file system lacks the flag. Looked at, then renamed: only the launcher that holds the
    // install lock changes these names, so nothing comes between the two. No hard link is
    // made: many such file systems refuse links too, and a launcher stopped between a link
    // and its unlink would leave the file under both names.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
      error = EEXIST;
    } else if (errno != ENOENT) {
      error = errno;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return {};
    } else {
      error = errno;
    }
  }
  if (error == EEXIST && are_one_file(from, to)) return remove_file(from);
  return fail(os_error_text(error));
}

bool are_one_file(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
  // One link only: the two paths are spellings of one name, and removing one removes the file.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino && first.st_nlink > 1 &&
         !S_ISDIR(first.st_mode);
}

Result<bool> rename_on_one_file_system(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == EXDEV) return false;
  return fail(last_os_error_text());
}

std::string spelling_on_disk(const std::string& path) {
  return path;
}

std::string short_name_on_disk(const std::string&) {
  return "";
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status remove_empty_folder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status remove_tree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail(last_os_error_text());
  }
  // FTW_PHYS: links are reported as links and unlinked, never followed. FTW_DEPTH: a folder
  // comes after its content. FTW_MOUNT: nothing on another file system is entered.
  int result = ::nftw(path.c_str(), remove_one, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
  if (result == 0) return {};
  return fail(os_error_text(result > 0 ? result : errno));
}

}  // namespace tarnovek::platform
