// Drives a decoder the way the entry reader does: input in pieces of `in_step` bytes, more
// only when the decoder stalls; output in pieces of `out_step` bytes; at most `limit` bytes
// of output, because a few bytes of hostile input may expand without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zip/decoder.h"

namespace tarnovek::zip::fuzz {

struct Decoded {
  bool ok = false;  // finished without failure (or reached the limit)
  bool limited = false;
  std::vector<std::uint8_t> out;
};

inline Decoded decode_all(Decoder& decoder, std::span<const std::uint8_t> input,
                          std::size_t in_step, std::size_t out_step, std::size_t limit) {
  Decoded result;
  std::size_t begin = 0;
  std::size_t end = std::min(in_step, input.size());
  std::vector<std::uint8_t> chunk(out_step);
  for (;;) {
    bool final = end == input.size();
    auto step = decoder.decode(input.subspan(begin, end - begin), final, chunk);
    if (!step) return result;
    if (step->consumed > end - begin || step->produced > chunk.size()) __builtin_trap();
    begin += step->consumed;
    result.out.insert(result.out.end(), chunk.begin(),
                      chunk.begin() + static_cast<std::ptrdiff_t>(step->produced));
    if (step->finished) {
      result.ok = true;
      return result;
    }
    if (result.out.size() >= limit) {
      result.ok = result.limited = true;
      return result;
    }
    if (step->consumed == 0 && step->produced == 0) {
      if (final) __builtin_trap();  // the contract: fail rather than stall at the end
      end = std::min(end + in_step, input.size());
    }
  }
}

}  // namespace tarnovek::zip::fuzz
