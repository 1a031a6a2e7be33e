// Every entry decoder on arbitrary data. The first byte picks the method, the next two the
// declared size that LZMA is given (small, so that a hostile dictionary stays small too).
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::array<std::uint16_t, 7> kMethods = {0, 8, 9, 12, 14, 93, 95};
  if (size < 3) return 0;
  std::uint16_t method = kMethods[data[0] % kMethods.size()];
  std::uint64_t declared = static_cast<std::uint64_t>(data[1]) << 8 | data[2];
  auto input = std::span(data + 3, size - 3);
  auto decoder = tarnovek::zip::make_decoder(method, declared * 64);
  if (!decoder) return 0;
  tarnovek::zip::fuzz::decode_all(**decoder, input, 1 + data[1] % 64, 64 + data[2] * 32u,
                                  256 << 10);
  return 0;
}
