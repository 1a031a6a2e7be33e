// Deflate64 ("enhanced Deflate"): Deflate with a 64 KiB window, length code 285 meaning
// base 3 plus 16 extra bits, and distance codes 30 and 31 (base 32769 and 49153, 14 extra
// bits each). No packaged library decodes it, so this is our own, kept small:
//
// - Input arrives in pieces. A symbol or a block header is only started when enough input is
//   at hand for its longest form (16 bytes for a symbol, 1 KiB for a header), so the decoder
//   never stops halfway through one; only at the end of the entry's data, where nothing more
//   can come, does it read on into zero padding and fail if the padding was used.
// - Output goes into a window of 64 KiB history plus room for decoding ahead; the window
//   slides when full. Memory is fixed: about 320 KiB per decoder.
// - Huffman codes decode through a 10-bit table; longer codes (rare) walk the canonical code.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "zip/decoder.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

constexpr std::size_t kHistory = 65536;
constexpr std::size_t kMaxSymbolOutput = 65538;  // 3 + 0xFFFF
constexpr std::size_t kWindowSize = kHistory + 4 * 65536;
constexpr std::ptrdiff_t kSymbolLookahead = 16;
constexpr std::ptrdiff_t kHeaderLookahead = 1024;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kMaxCodeBits = 15;

// A canonical Huffman code: a table for codes of up to kFastBits bits (entry = symbol << 4 |
// length, 0 when the code is longer or unused), and counts with sorted symbols for the rest.
struct Huffman {
  static constexpr unsigned kFastBits = 10;
  std::array<std::uint16_t, 1u << kFastBits> fast{};
  std::array<std::uint16_t, kMaxCodeBits + 1> count{};
  std::array<std::uint16_t, 288> symbol{};

  // Fails for an over-subscribed code. An incomplete code is accepted; its unused bit
  // patterns fail when met.
  bool build(const std::uint8_t* lengths, unsigned n) {
    count.fill(0);
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    }
    std::array<std::uint32_t, kMaxCodeBits + 1> next_code{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code = (code + count[len - 1]) << 1;
      next_code[len] = code;
    }
    fast.fill(0);
    for (unsigned sym = 0; sym < n; ++sym) {
      unsigned len = lengths[sym];
      if (len == 0) continue;
      symbol[offset[len]++] = static_cast<std::uint16_t>(sym);
      std::uint32_t c = next_code[len]++;
      if (len > kFastBits) continue;
      std::uint32_t reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
      for (std::uint32_t i = reversed; i < fast.size(); i += 1u << len) {
        fast[i] = static_cast<std::uint16_t>((sym << 4) | len);
      }
    }
    return true;
  }
};

class Deflate64Decoder final : public Decoder {
 public:
  Deflate64Decoder() : window_(new std::uint8_t[kWindowSize]) {}

  Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                            std::span<std::uint8_t> output) override {
    in_ = input.data();
    in_end_ = input.data() + input.size();
    final_ = input_final;
    std::size_t produced = flush(output);
    while (produced < output.size() && state_ != State::kDone) {
      if (write_ + kMaxSymbolOutput > kWindowSize) slide();
      auto ran = run(output.size() - produced);
      if (!ran) return fail(ran.error());
      produced += flush(output.subspan(produced));
      if (*ran == Progress::kNeedInput) break;
    }
    DecodeStep step;
    step.consumed = static_cast<std::size_t>(in_ - input.data());
    step.produced = produced;
    step.finished = state_ == State::kDone && flush_ == write_;
    return step;
  }

 private:
  enum class State { kBlockHeader, kStored, kCodes, kDone };
  enum class Progress { kPaused, kNeedInput };

  // Keeps the last 64 KiB (and anything not yet handed out) and moves it to the front.
  void slide() {
    std::size_t keep_from = std::min(flush_, write_ - std::min(write_, kHistory));
    std::memmove(window_.get(), window_.get() + keep_from, write_ - keep_from);
    write_ -= keep_from;
    flush_ -= keep_from;
  }

  std::size_t flush(std::span<std::uint8_t> output) {
    std::size_t n = std::min(write_ - flush_, output.size());
    if (n > 0) std::memcpy(output.data(), window_.get() + flush_, n);
    flush_ += n;
    return n;
  }

  void refill() {
    if (in_end_ - in_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in_, 8);  // little-endian host assumed: x86-64 and ARM64 Windows
      bits_ |= word << bit_count_;
      unsigned bytes = (63 - bit_count_) >> 3;
      in_ += bytes;
      bit_count_ += bytes * 8;
      bits_ &= (std::uint64_t{1} << bit_count_) - 1;
      return;
    }
    while (bit_count_ < 56) {
      if (in_ < in_end_) {
        bits_ |= std::uint64_t{*in_++} << bit_count_;
      } else {
        pad_bits_ += 8;  // only at the end of the entry (see ran_past_end)
      }
      bit_count_ += 8;
    }
  }

  std::uint32_t take(unsigned n) {
    auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    bit_count_ -= n;
    return value;
  }

  bool ran_past_end() const { return pad_bits_ > bit_count_; }

  // Decodes one symbol; needs 15 bits at hand. -1 for a bit pattern the code does not use.
  int decode_symbol(const Huffman& h) {
    std::uint16_t entry = h.fast[bits_ & (h.fast.size() - 1)];
    if (entry != 0) {
      take(entry & 15u);
      return entry >> 4;
    }
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<int>((bits_ >> (len - 1)) & 1u);
      int count = h.count[len];
      if (code - first < count) {
        take(len);
        return h.symbol[static_cast<std::size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  bool lacks(std::ptrdiff_t lookahead) const { return !final_ && in_end_ - in_ < lookahead; }

  Result<Progress> run(std::size_t wanted) {
    for (;;) {
      switch (state_) {
        case State::kDone:
          return Progress::kPaused;
        case State::kBlockHeader:
          if (lacks(kHeaderLookahead)) return Progress::kNeedInput;
          if (auto read = read_block_header(); !read) return fail(read.error());
          break;
        case State::kStored: {
          auto copied = copy_stored(wanted);
          if (!copied) return fail(copied.error());
          if (*copied) return **copied;
          break;
        }
        case State::kCodes: {
          auto decoded = decode_codes(wanted);
          if (!decoded) return fail(decoded.error());
          if (*decoded) return **decoded;
          break;
        }
      }
    }
  }

  Status read_block_header() {
    refill();
    last_block_ = take(1) != 0;
    switch (take(2)) {
      case 0: {
        take(bit_count_ % 8);
        std::uint32_t length = take(16);
        std::uint32_t complement = take(16);
        if (ran_past_end()) return fail(invalid_archive("Deflate64 data ends unexpectedly"));
        if ((length ^ 0xFFFF) != complement) {
          return fail(invalid_archive("damaged Deflate64 data (invalid stored block lengths)"));
        }
        stored_left_ = length;
        state_ = State::kStored;
        return {};
      }
      case 1:
        build_fixed_codes();
        state_ = State::kCodes;
        return {};
      case 2:
        if (auto read = read_dynamic_codes(); !read) return read;
        if (ran_past_end()) return fail(invalid_archive("Deflate64 data ends unexpectedly"));
        state_ = State::kCodes;
        return {};
      default:
        return fail(invalid_archive("damaged Deflate64 data (invalid block type)"));
    }
  }

  void build_fixed_codes() {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    litlen_.build(lengths.data(), 288);
    lengths.fill(5);
    distance_.build(lengths.data(), 32);
  }

  Status read_dynamic_codes() {
    unsigned litlen_count = take(5) + 257;
    unsigned distance_count = take(5) + 1;
    unsigned code_length_count = take(4) + 4;
    std::array<std::uint8_t, 19> code_length_lengths{};
    for (unsigned i = 0; i < code_length_count; ++i) {
      refill();
      code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
    }
    Huffman code_lengths;
    if (!code_lengths.build(code_length_lengths.data(), 19)) {
      return fail(invalid_archive("damaged Deflate64 data (invalid code lengths set)"));
    }
    std::array<std::uint8_t, 288 + 32> lengths{};
    unsigned total = litlen_count + distance_count;
    for (unsigned i = 0; i < total;) {
      refill();
      int symbol = decode_symbol(code_lengths);
      if (symbol < 0) return fail(invalid_archive("damaged Deflate64 data (invalid code)"));
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      if (symbol == 16) {
        if (i == 0)
          return fail(invalid_archive("damaged Deflate64 data (invalid bit length repeat)"));
        value = lengths[i - 1];
        repeat = 3 + take(2);
      } else if (symbol == 17) {
        repeat = 3 + take(3);
      } else {
        repeat = 11 + take(7);
      }
      if (total - i < repeat) {
        return fail(invalid_archive("damaged Deflate64 data (invalid bit length repeat)"));
      }
      std::fill_n(lengths.begin() + i, repeat, value);
      i += repeat;
    }
    if (!litlen_.build(lengths.data(), litlen_count) ||
        !distance_.build(lengths.data() + litlen_count, distance_count)) {
      return fail(invalid_archive("damaged Deflate64 data (invalid code lengths)"));
    }
    return {};
  }

  // Both block decoders answer why they stopped, or nullopt when the block has ended.
  Result<std::optional<Progress>> copy_stored(std::size_t wanted) {
    while (stored_left_ > 0) {
      if (write_ - flush_ >= wanted || write_ == kWindowSize) return Progress::kPaused;
      if (bit_count_ > pad_bits_) {  // whole bytes left in the bit buffer after the header
        window_[write_++] = static_cast<std::uint8_t>(take(8));
        --stored_left_;
        ++total_;
        continue;
      }
      if (in_ == in_end_) {
        if (final_) return fail(invalid_archive("Deflate64 data ends unexpectedly"));
        return Progress::kNeedInput;
      }
      // Whatever is left in the bit buffer is padding now; the bytes come straight from input.
      bits_ = 0;
      bit_count_ = 0;
      pad_bits_ = 0;
      std::size_t n =
          std::min({stored_left_, kWindowSize - write_, static_cast<std::size_t>(in_end_ - in_)});
      std::memcpy(window_.get() + write_, in_, n);
      in_ += n;
      write_ += n;
      stored_left_ -= n;
      total_ += n;
    }
    state_ = last_block_ ? State::kDone : State::kBlockHeader;
    return std::nullopt;
  }

  Result<std::optional<Progress>> decode_codes(std::size_t wanted) {
    for (;;) {
      if (write_ - flush_ >= wanted || write_ + kMaxSymbolOutput > kWindowSize) {
        return Progress::kPaused;
      }
      if (lacks(kSymbolLookahead)) return Progress::kNeedInput;
      refill();
      int symbol = decode_symbol(litlen_);
      if (symbol < 256) {
        if (symbol < 0) return fail(invalid_archive("damaged Deflate64 data (invalid code)"));
        window_[write_++] = static_cast<std::uint8_t>(symbol);
        ++total_;
      } else if (symbol == 256) {
        if (ran_past_end()) return fail(invalid_archive("Deflate64 data ends unexpectedly"));
        state_ = last_block_ ? State::kDone : State::kBlockHeader;
        return std::nullopt;
      } else {
        auto index = static_cast<std::size_t>(symbol - 257);
        if (index >= kLengthBase.size()) {
          return fail(invalid_archive("damaged Deflate64 data (invalid literal/length code)"));
        }
        std::size_t length = kLengthBase[index] + take(kLengthExtra[index]);
        refill();
        int distance_symbol = decode_symbol(distance_);
        if (distance_symbol < 0) {
          return fail(invalid_archive("damaged Deflate64 data (invalid distance code)"));
        }
        auto d = static_cast<std::size_t>(distance_symbol);
        std::size_t distance = kDistanceBase[d] + take(kDistanceExtra[d]);
        if (distance > total_ || distance > kHistory) {
          return fail(invalid_archive("damaged Deflate64 data (invalid distance too far back)"));
        }
        copy_match(distance, length);
      }
      if (final_ && ran_past_end()) {
        return fail(invalid_archive("Deflate64 data ends unexpectedly"));
      }
    }
  }

  void copy_match(std::size_t distance, std::size_t length) {
    std::uint8_t* to = window_.get() + write_;
    const std::uint8_t* from = to - distance;
    write_ += length;
    total_ += length;
    if (distance >= length) {
      std::memcpy(to, from, length);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      // Overlapping: each run of `distance` bytes repeats the one before it.
      while (length > 0) {
        std::size_t n = std::min(distance, length);
        std::memcpy(to, from, n);
        to += n;
        from += n;
        length -= n;
      }
    }
  }

  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t write_ = 0;
  std::size_t flush_ = 0;
  std::uint64_t total_ = 0;

  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* in_end_ = nullptr;
  bool final_ = false;
  std::uint64_t bits_ = 0;
  unsigned bit_count_ = 0;
  unsigned pad_bits_ = 0;

  State state_ = State::kBlockHeader;
  bool last_block_ = false;
  std::size_t stored_left_ = 0;
  Huffman litlen_;
  Huffman distance_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_deflate64_decoder() {
  return std::make_unique<Deflate64Decoder>();
}

}  // namespace tarnovek::zip
