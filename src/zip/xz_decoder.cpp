// XZ entries through liblzma's stream decoder (concatenated streams and padding accepted).
#include <lzma.h>

#include <cstdint>

#include "zip/decoder.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

class XzDecoder final : public Decoder {
 public:
  XzDecoder() = default;
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;
  ~XzDecoder() override { lzma_end(&stream_); }

  Status init() {
    if (lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      return fail("out of memory");
    }
    return {};
  }

  Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                            std::span<std::uint8_t> output) override {
    stream_.next_in = input.data();
    stream_.avail_in = input.size();
    stream_.next_out = output.data();
    stream_.avail_out = output.size();
    // With concatenated streams the decoder can only tell the end once it knows no more
    // input follows.
    lzma_ret status = lzma_code(&stream_, input_final ? LZMA_FINISH : LZMA_RUN);
    DecodeStep step;
    step.consumed = input.size() - stream_.avail_in;
    step.produced = output.size() - stream_.avail_out;
    switch (status) {
      case LZMA_STREAM_END:
        step.finished = true;
        return step;
      case LZMA_OK:
        // liblzma reports a stall only on the second call without progress.
        if (input_final && step.consumed == 0 && step.produced == 0) {
          return fail(invalid_archive("XZ data ends unexpectedly"));
        }
        return step;
      case LZMA_BUF_ERROR:
        if (input_final) return fail(invalid_archive("XZ data ends unexpectedly"));
        return step;
      case LZMA_MEM_ERROR:
        return fail("out of memory");
      default:
        return fail(invalid_archive("damaged XZ data"));
    }
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_xz_decoder() {
  auto decoder = std::make_unique<XzDecoder>();
  if (auto ready = decoder->init(); !ready) return fail(ready.error());
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace tarnovek::zip
