/*
 * Fills 32 bytes from the kernel's random source and writes them out as hex text.
 */
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/os_error.h"
#include "shell/run_key.h"

namespace tarnovek::shell {

Result<std::string> make_run_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Blocks only until the kernel's pool is first seeded; EINTR just retries.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(platform::last_os_error_text());
    }
    // getrandom may deliver fewer bytes than asked, so the next round continues behind those
    // already filled.
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x3f becomes "3", then "f".
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0x0f]);
  }
  return key;
}

}  // namespace tarnovek::shell
