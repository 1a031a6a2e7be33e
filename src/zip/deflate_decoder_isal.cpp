// Deflate entries through ISA-L's streaming inflate: it decodes a client's data in about 60%
// of zlib's time, and the unpack is bound by this decoder. Failures read as the zlib
// decoder's do ("damaged Deflate data (…)", "Deflate data ends unexpectedly").
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>

#include "zip/decoder.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

// ISA-L reports damage by kind only; these are zlib's words for the same kinds where zlib
// has one.
const char* damage_text(int status) {
  switch (status) {
    case ISAL_INVALID_BLOCK:
      return "invalid block";
    case ISAL_INVALID_SYMBOL:
      return "invalid literal/length or distance code";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    default:
      return "unknown error";
  }
}

class DeflateDecoder final : public Decoder {
 public:
  // The state's default: raw Deflate without header or checksum (ZIP keeps the CRC-32 in its
  // records) and the full 32 KiB window.
  DeflateDecoder() { isal_inflate_init(&state_); }
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;

  Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                            std::span<std::uint8_t> output) override {
    state_.next_in = const_cast<std::uint8_t*>(input.data());
    state_.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), UINT32_MAX));
    state_.next_out = output.data();
    state_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(output.size(), UINT32_MAX));
    int status = isal_inflate(&state_);
    if (status != ISAL_DECOMP_OK) {
      return fail(
          invalid_archive(std::string("damaged Deflate data (") + damage_text(status) + ")"));
    }
    DecodeStep step;
    step.consumed = static_cast<std::size_t>(state_.next_in - input.data());
    step.produced = static_cast<std::size_t>(state_.next_out - output.data());
    // The input is done only once everything decoded has also been handed out.
    step.finished = state_.block_state == ISAL_BLOCK_FINISH;
    if (!step.finished && input_final && step.consumed == 0 && step.produced == 0) {
      return fail(invalid_archive("Deflate data ends unexpectedly"));
    }
    return step;
  }

 private:
  inflate_state state_{};
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_deflate_decoder() {
  return std::unique_ptr<Decoder>(std::make_unique<DeflateDecoder>());
}

}  // namespace tarnovek::zip
