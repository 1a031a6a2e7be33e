// The parts of SHA-256 that need no crypto library.
#include "platform/sha256.h"

#include <cstdint>

#include "platform/file_io.h"

namespace tarnovek::platform {

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    // High nibble first: the byte 0xAF indexes 10, then 15, and gives "af".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

Result<Sha256Digest> sha256_of_file(const InputFile& file, std::span<char> buffer) {
  Sha256 hash;
  for (std::uint64_t offset = 0;;) {
    auto got = file.read_at(offset, buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
    // Moves by the count actually read, so a short read skips nothing; only a read of zero bytes
    // ends the loop.
    offset += *got;
  }
  // update() returns nothing, so a hash failure inside the loop surfaces only here.
  return hash.finish();
}

}  // namespace tarnovek::platform
