#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <array>
#include <cstdint>

#include "platform/os_error.h"
#include "shell/run_key.h"

namespace tarnovek::shell {

Result<std::string> make_run_key() {
  std::array<std::uint8_t, 32> bytes{};
  // The system's preferred generator: the same source the system's own keys come from.
  NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    return fail("random source failed (NTSTATUS " + std::to_string(static_cast<long>(status)) +
                ")");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0x0f]);
  }
  return key;
}

}  // namespace tarnovek::shell
