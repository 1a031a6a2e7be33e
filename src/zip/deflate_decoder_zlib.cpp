// Deflate entries through zlib's raw inflate: the Windows build's decoder (ISA-L is not among its
// dependencies).
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "zip/decoder.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

// Keeps one zlib stream for the life of an entry: each decode call sets fresh input and output
// spans, while the stream carries the window and bit position from call to call. Copying is
// deleted because zlib's inner state points back to its z_stream, and two copies would both end
// it.
class DeflateDecoder final : public Decoder {
 public:
  DeflateDecoder() = default;
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;
  ~DeflateDecoder() override {
    if (ready_) inflateEnd(&stream_);
  }

  Status init() {
    // Negative window bits: raw Deflate data without a zlib header, as ZIP stores it.
    if (inflateInit2(&stream_, -15) != Z_OK) return fail("out of memory");
    ready_ = true;
    return {};
  }

  Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                            std::span<std::uint8_t> output) override {
    stream_.next_in = const_cast<Bytef*>(input.data());
    // zlib counts in uInt, so a larger span is cut to UINT_MAX. The rest is reported as not
    // consumed, because the counts below come from how far the pointers moved.
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT_MAX));
    stream_.next_out = output.data();
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size(), UINT_MAX));
    int status = inflate(&stream_, Z_NO_FLUSH);
    DecodeStep step;
    step.consumed = static_cast<std::size_t>(stream_.next_in - input.data());
    step.produced = static_cast<std::size_t>(stream_.next_out - output.data());
    switch (status) {
      case Z_STREAM_END:
        step.finished = true;
        return step;
      case Z_OK:
        return step;
      case Z_BUF_ERROR:  // no progress possible without more input
        // zlib's Z_BUF_ERROR is not fatal: with more input expected, the step goes back with
        // nothing produced and the caller brings more. Only when no input can follow does the
        // stall mean truncated data.
        if (input_final && step.produced == 0) {
          return fail(invalid_archive("Deflate data ends unexpectedly"));
        }
        return step;
      case Z_MEM_ERROR:
        return fail("out of memory");
      default:
        return fail(invalid_archive(std::string("damaged Deflate data (") +
                                    (stream_.msg ? stream_.msg : "unknown error") + ")"));
    }
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_deflate_decoder() {
  auto decoder = std::make_unique<DeflateDecoder>();
  if (auto ready = decoder->init(); !ready) return fail(ready.error());
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace tarnovek::zip
