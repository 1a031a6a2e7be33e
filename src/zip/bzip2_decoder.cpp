// BZIP2 entries through libbz2. Its memory is fixed by the block size (at most 900 kB).
#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "zip/decoder.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder() = default;
  // Not copyable: libbz2's internal state points back to the stream struct it was initialised
  // with, and a copy would also end the same state twice.
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }

  Status init() {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return fail("out of memory");
    ready_ = true;
    return {};
  }

  Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                            std::span<std::uint8_t> output) override {
    // libbz2 answers a call after the stream's end with a sequence error, which the switch below
    // would report as damage.
    if (ended_) return DecodeStep{0, 0, true};
    stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data()));
    // The counters are 32-bit, so longer spans are clamped; the step's counts tell the caller what
    // is left for the next call.
    stream_.avail_in = static_cast<unsigned>(std::min<std::size_t>(input.size(), UINT_MAX));
    stream_.next_out = reinterpret_cast<char*>(output.data());
    stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(output.size(), UINT_MAX));
    int status = BZ2_bzDecompress(&stream_);
    DecodeStep step;
    // libbz2 advances next_in and next_out, so their distance from the span starts gives the
    // counts.
    step.consumed =
        static_cast<std::size_t>(stream_.next_in - reinterpret_cast<const char*>(input.data()));
    step.produced =
        static_cast<std::size_t>(stream_.next_out - reinterpret_cast<char*>(output.data()));
    switch (status) {
      case BZ_STREAM_END:
        ended_ = true;
        step.finished = true;
        return step;
      case BZ_OK:
        // No progress with more input to come is a plain request for it; on the final input it
        // means the stream was cut short.
        if (input_final && step.consumed == 0 && step.produced == 0) {
          return fail(invalid_archive("BZIP2 data ends unexpectedly"));
        }
        return step;
      case BZ_MEM_ERROR:
        return fail("out of memory");
      default:
        return fail(invalid_archive("damaged BZIP2 data"));
    }
  }

 private:
  bz_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_bzip2_decoder() {
  auto decoder = std::make_unique<Bzip2Decoder>();
  // On failure ready_ is still false, so the destructor skips BZ2_bzDecompressEnd.
  if (auto ready = decoder->init(); !ready) return fail(ready.error());
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace tarnovek::zip
