// SHA-256 from the system's crypto library, which uses the CPU's SHA instructions where the
// processor has them: OpenSSL's libcrypto on Linux, CNG (BCrypt) on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::platform {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(const void* data, std::size_t size);
  // The digest of everything fed since the start or the last finish(); starts afresh.
  // Failure: "SHA-256 failed" (the library could not start or refused the input).
  Result<Sha256Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal, 64 characters.
std::string to_hex(const Sha256Digest& digest);

class InputFile;

// Reads the whole file through `buffer` and answers its digest. Failure: the system's error
// text, or the hash's.
Result<Sha256Digest> sha256_of_file(const InputFile& file, std::span<char> buffer);

}  // namespace tarnovek::platform
