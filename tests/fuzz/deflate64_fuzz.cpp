// The Deflate64 decoder on arbitrary streams: no crash, no stall, and the same answer whether
// the input comes whole or a byte at a time and the output is taken whole or in small pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_decode.h"

using tarnovek::zip::fuzz::decode_all;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 256 << 10;
  auto input = std::span(data, size);
  auto whole = tarnovek::zip::make_deflate64_decoder();
  auto pieces = tarnovek::zip::make_deflate64_decoder();
  if (!whole || !pieces) return 0;
  auto a = decode_all(**whole, input, size + 1, 64 << 10, kLimit);
  auto b = decode_all(**pieces, input, 1 + size % 61, 256 + size % 4001, kLimit);
  if (a.limited || b.limited) {
    std::size_t n = std::min(a.out.size(), b.out.size());
    if (std::memcmp(a.out.data(), b.out.data(), n) != 0) __builtin_trap();
    return 0;
  }
  if (a.ok != b.ok) __builtin_trap();
  if (a.ok && a.out != b.out) __builtin_trap();
  return 0;
}
