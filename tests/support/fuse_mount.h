// A real FUSE file system for the life of the object: plain_fuse.py serves a folder at a mount
// point, passing every call through except those that many FUSE and network file systems
// refuse: renames with flags (RENAME_NOREPLACE answers EINVAL) and hard links (EPERM).
//
// Mounting needs the FUSE device (loaded with modprobe when it is missing) and the right to
// mount (root, or the fusermount helper). Where FUSE cannot be mounted `mounted()` is false and
// `why_not()` says why, for the caller to skip; any other failure to start fails the test.
// The destructor unmounts and waits for the server; a test process that dies first takes the
// server down with it, which unmounts on its way out.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tarnovek::testing {

class FuseMount {
 public:
  // Creates both folders if needed and mounts `backing` at `mount_point`.
  FuseMount(const std::filesystem::path& backing, const std::filesystem::path& mount_point);
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  ~FuseMount();

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path mount_point_;
  pid_t server_ = -1;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace tarnovek::testing
