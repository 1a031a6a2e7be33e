/*
 * Finds the running program through the kernel's /proc/self/exe link and joins names by the POSIX
 * rule.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/paths.h"

namespace tarnovek::platform {

Result<std::string> executable_path() {
  // readlink truncates silently; grow the buffer until the answer fits.
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(last_os_error_text());
    // A completely full buffer may hold a cut path, so 4096 bytes in 4096 counts as too small and
    // is retried with 8192.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      // readlink writes no terminator, so the length must be passed.
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string path_join(std::string_view folder, std::string_view name) {
  return join_posix_style(folder, name);
}

}  // namespace tarnovek::platform
