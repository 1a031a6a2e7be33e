/*
 * Turns a folder tree into a sorted map of text descriptions and compares two such maps. Each
 * entry is described by `describe()`, which adds a content hash for regular files, so a plain
 * string comparison is enough to detect a change.
 */
#include "tree_snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace tarnovek::testing {

namespace fs = std::filesystem;

namespace {

// FNV-1a over the file's bytes: a changed byte shows even when size and time were kept.
std::string content_hash(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "unreadable";
  std::uint64_t hash = 1469598103934665603ull;
  char buffer[65536];
  // The last block is usually short: `read` then reports failure, but `gcount()` is still above 0
  // and the tail must be hashed. The next round reads nothing and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      // Without the cast, bytes from 0x80 up could be sign-extended and alter the high bits of the
      // hash. The product wraps modulo 2^64.
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    }
  }
  return std::to_string(hash);
}

std::string describe(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "gone";
  std::string kind = S_ISDIR(info.st_mode) ? "dir" : S_ISLNK(info.st_mode) ? "link" : "file";
  // A folder's size and time change with its entries, which are listed on their own.
  if (S_ISDIR(info.st_mode)) return kind + " mode " + std::to_string(info.st_mode & 07777);
  // Only regular files are opened; opening a FIFO, for instance, could block.
  std::string content = S_ISREG(info.st_mode) ? " content " + content_hash(path) : "";
  return kind + " size " + std::to_string(info.st_size) + content + " mode " +
         std::to_string(info.st_mode & 07777) + " mtime " + std::to_string(info.st_mtim.tv_sec) +
         "." + std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace

TreeSnapshot snapshot_tree(const fs::path& root, const std::vector<fs::path>& skip) {
  TreeSnapshot snapshot;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    // Paths are compared as spelled, so a skipped folder must be written as `root` followed by its
    // relative path. Switching off the recursion leaves out everything below it too.
    if (std::ranges::find(skip, path) != skip.end()) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    snapshot[fs::relative(path, root).string()] = describe(path);
  }
  return snapshot;
}

// The first pass finds what vanished or changed, the second only what is new, so no path is
// reported twice.
std::string tree_difference(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string text;
  for (const auto& [path, state] : before) {
    auto now = after.find(path);
    if (now == after.end()) {
      text += "vanished: " + path + "\n";
    } else if (now->second != state) {
      text += "changed: " + path + " (" + state + " -> " + now->second + ")\n";
    }
  }
  for (const auto& [path, state] : after) {
    if (!before.contains(path)) text += "appeared: " + path + " (" + state + ")\n";
  }
  return text;
}

}  // namespace tarnovek::testing
