// A real file system that fills up: a tmpfs of a few KiB mounted over a folder for the life of
// the object. Mounting needs CAP_SYS_ADMIN (root in the test machine); without it `mounted()`
// is false and the caller skips. A tmpfs was chosen over RLIMIT_FSIZE because the failure is
// the real one, ENOSPC from the file system, on every write path, not a signal on one process.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tarnovek::testing {

class SmallDisk {
 public:
  // Creates `folder` if needed and mounts a tmpfs of `bytes` with the given mode over it.
  SmallDisk(const std::filesystem::path& folder, std::size_t bytes, unsigned mode);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace tarnovek::testing
