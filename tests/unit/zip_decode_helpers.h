// Helpers of the decoder tests: a writer of Deflate (and Deflate64) bit streams, so that each
// feature and each kind of damage is present for sure, and a driver that feeds a decoder the
// way the entry reader does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zip/decoder.h"

namespace tarnovek::zip::test_support {

using Bytes = std::vector<std::uint8_t>;

class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1u);
  }
  // Huffman codes go most significant bit first.
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) push((value >> i) & 1u);
  }
  void fixed_literal(std::uint32_t symbol) {
    if (symbol < 144) {
      code(0x30 + symbol, 8);
    } else if (symbol < 256) {
      code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
      code(symbol - 256, 7);
    } else {
      code(0xC0 + symbol - 280, 8);
    }
  }
  void align() {
    while (count_ % 8 != 0) push(0);
  }
  void byte(std::uint8_t value) { bits(value, 8); }
  Bytes finish() {
    align();
    return out_;
  }

 private:
  void push(std::uint32_t bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() = static_cast<std::uint8_t>(out_.back() | (bit << (count_ % 8)));
    ++count_;
  }
  Bytes out_;
  std::size_t count_ = 0;
};

// Feeds `input` in pieces of `in_step` bytes, more only when the decoder stalls, and takes
// output `out_step` bytes at a time. A decoder that claims more input than it was given
// fails here rather than corrupting the caller's position.
inline Result<Bytes> decode(Decoder& decoder, const Bytes& input, std::size_t in_step,
                            std::size_t out_step) {
  Bytes out;
  std::size_t begin = 0;
  std::size_t end = std::min(in_step, input.size());
  std::vector<std::uint8_t> chunk(out_step);
  for (int guard = 0; guard < 10'000'000; ++guard) {
    bool final = end == input.size();
    auto step = decoder.decode(std::span(input.data() + begin, end - begin), final, chunk);
    if (!step) return fail(step.error());
    if (step->consumed > end - begin) return fail("consumed more input than it was given");
    if (step->produced > chunk.size()) return fail("produced more than the output holds");
    begin += step->consumed;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(step->produced));
    if (step->finished) return out;
    if (step->consumed == 0 && step->produced == 0) {
      if (final) return fail("stalled at the end of input");
      end = std::min(end + in_step, input.size());
    }
  }
  return fail("no end");
}

}  // namespace tarnovek::zip::test_support
