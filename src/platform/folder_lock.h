// An exclusive hold on a folder for the length of one install, between threads, processes and
// launchers of this user and of others: a second launcher must never write the same game
// directory, or the same temporary archive, at once. It takes no file of its own and leaves
// nothing behind; a process that ends, however it ends, lets go of its locks.
//
// POSIX: flock on a descriptor of the folder (advisory, so other programs are not hindered).
// Windows: a named mutex whose name is the folder's volume serial number and file index, so
// every spelling of the folder (letter case, short names, links to it) names the same lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/result.h"

namespace tarnovek::platform {

class FolderLock {
 public:
  // Takes the lock on `folder`, which must exist, without waiting. Nothing when someone else
  // holds it. Failure: the system's error text.
  static Result<std::optional<FolderLock>> try_take(const std::string& folder);

  // True while the locked folder is the one at `folder`: neither removed nor replaced by a
  // folder made at the path since. A lock taken on a folder that its holder removed just before
  // letting go is a lock on nothing that anyone else would ask for. Failure: the system's error
  // text.
  Result<bool> is_at(const std::string& folder) const;

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  FolderLock(std::intptr_t handle, std::string identity)
      : handle_(handle), identity_(std::move(identity)) {}
  void release();
  std::intptr_t handle_;
  // Windows: the folder's volume serial number and file index, which name the lock (POSIX asks
  // the descriptor instead).
  std::string identity_;
};

}  // namespace tarnovek::platform
