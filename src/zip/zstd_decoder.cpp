// Zstandard entries through libzstd's streaming decoder. Frames may follow one another; the
// entry ends where its data ends on a frame boundary. The decoder keeps libzstd's default
// window limit (128 MiB), so a frame header cannot make it reserve more.
#include <zstd.h>

#include "zip/decoder.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() = default;
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

  Status init() {
    stream_ = ZSTD_createDStream();
    if (stream_ == nullptr) return fail("out of memory");
    return {};
  }

  Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                            std::span<std::uint8_t> output) override {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    ZSTD_outBuffer out{output.data(), output.size(), 0};
    DecodeStep step;
    if (!input.empty()) {
      std::size_t hint = ZSTD_decompressStream(stream_, &out, &in);
      if (ZSTD_isError(hint)) {
        return fail(invalid_archive(std::string("damaged Zstandard data (") +
                                    ZSTD_getErrorName(hint) + ")"));
      }
      frame_complete_ = hint == 0;
    } else if (!frame_complete_ && input_final) {
      // Flush what the decoder still holds; without input it cannot finish a frame.
      std::size_t hint = ZSTD_decompressStream(stream_, &out, &in);
      if (ZSTD_isError(hint)) {
        return fail(invalid_archive(std::string("damaged Zstandard data (") +
                                    ZSTD_getErrorName(hint) + ")"));
      }
      frame_complete_ = hint == 0;
      if (out.pos == 0 && !frame_complete_) {
        return fail(invalid_archive("Zstandard data ends unexpectedly"));
      }
    }
    step.consumed = in.pos;
    step.produced = out.pos;
    // A zero hint means the frame is complete and all its output has been handed out.
    step.finished = input_final && in.pos == in.size && frame_complete_;
    return step;
  }

 private:
  ZSTD_DStream* stream_ = nullptr;
  bool frame_complete_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_zstd_decoder() {
  auto decoder = std::make_unique<ZstdDecoder>();
  if (auto ready = decoder->init(); !ready) return fail(ready.error());
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace tarnovek::zip
