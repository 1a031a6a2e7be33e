// LZMA entries: a 4-byte ZIP header (version, properties size), the 5 LZMA1 properties, then
// a raw LZMA1 stream, with or without an end marker (general-purpose bit 1 tells which, but
// the decoder accepts both because the entry's size is known).
#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "zip/decoder.h"
#include "zip/little_endian.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

constexpr std::size_t kHeaderSize = 4 + 5;

class LzmaDecoder final : public Decoder {
 public:
  explicit LzmaDecoder(std::uint64_t uncompressed_size) : uncompressed_size_(uncompressed_size) {}
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;
  ~LzmaDecoder() override { lzma_end(&stream_); }

  Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                            std::span<std::uint8_t> output) override {
    std::size_t header_consumed = 0;
    if (!started_) {
      if (input.size() < kHeaderSize) {
        if (input_final) return fail(invalid_archive("LZMA header is truncated"));
        return DecodeStep{};
      }
      if (auto ready = start(input.first(kHeaderSize)); !ready) return fail(ready.error());
      input = input.subspan(kHeaderSize);
      header_consumed = kHeaderSize;
    }
    stream_.next_in = input.data();
    stream_.avail_in = input.size();
    stream_.next_out = output.data();
    stream_.avail_out = output.size();
    lzma_ret status = lzma_code(&stream_, input_final ? LZMA_FINISH : LZMA_RUN);
    DecodeStep step;
    step.consumed = header_consumed + input.size() - stream_.avail_in;
    step.produced = output.size() - stream_.avail_out;
    switch (status) {
      case LZMA_STREAM_END:
        step.finished = true;
        return step;
      case LZMA_OK:
        // liblzma reports a stall only on the second call without progress.
        if (input_final && step.consumed == 0 && step.produced == 0) {
          return fail(invalid_archive("LZMA data ends unexpectedly"));
        }
        return step;
      case LZMA_BUF_ERROR:
        if (input_final) return fail(invalid_archive("LZMA data ends unexpectedly"));
        return step;
      case LZMA_MEM_ERROR:
        return fail("out of memory");
      default:
        return fail(invalid_archive("damaged LZMA data"));
    }
  }

 private:
  Status start(std::span<const std::uint8_t> header) {
    if (load_u16(header.data() + 2) != 5) {
      return fail(invalid_archive("LZMA properties have an unexpected size"));
    }
    unsigned props = header[4];
    if (props >= 9 * 5 * 5) return fail(invalid_archive("damaged LZMA properties"));
    lzma_options_lzma options{};
    options.lc = props % 9;
    options.lp = (props / 9) % 5;
    options.pb = props / 45;
    // A window larger than the whole entry is never used; capping it keeps a large declared
    // dictionary from reserving memory that the entry cannot need.
    std::uint64_t dictionary = load_u32(header.data() + 5);
    dictionary = std::min(dictionary, std::max<std::uint64_t>(uncompressed_size_, 4096));
    options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(dictionary, 4096));
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<std::uint32_t>(uncompressed_size_);
    options.ext_size_high = static_cast<std::uint32_t>(uncompressed_size_ >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret status = lzma_raw_decoder(&stream_, filters);
    if (status == LZMA_MEM_ERROR) return fail("out of memory");
    if (status != LZMA_OK) return fail(invalid_archive("unsupported LZMA properties"));
    started_ = true;
    return {};
  }

  std::uint64_t uncompressed_size_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_lzma_decoder(std::uint64_t uncompressed_size) {
  return std::make_unique<LzmaDecoder>(uncompressed_size);
}

}  // namespace tarnovek::zip
