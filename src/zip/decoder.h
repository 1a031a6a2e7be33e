// The decoders of entry data behind one small interface. The entry reader feeds compressed
// bytes in large pieces and asks for decompressed bytes into the caller's buffer; one call
// per piece, never per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"

namespace tarnovek::zip {

struct DecodeStep {
  std::size_t consumed = 0;  // compressed bytes taken from the input
  std::size_t produced = 0;  // decompressed bytes written to the output
  bool finished = false;     // the compressed stream has ended
};

class Decoder {
 public:
  virtual ~Decoder() = default;

  // Decodes from `input` into `output` (never empty). `input_final` tells that no compressed
  // bytes follow `input`. A call that neither consumes nor produces nor finishes asks for
  // more input appended to the unconsumed rest; with `input_final` set it fails instead.
  // Failure: "invalid Zip archive: …" naming the damage.
  virtual Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                                    std::span<std::uint8_t> output) = 0;
};

enum class Method : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstandard = 93,
  kXz = 95,
};

bool is_supported_method(std::uint16_t method);

// A decoder for `method` (one of the supported ones). `uncompressed_size` is the entry's
// declared size; only LZMA uses it (its stream may lack an end marker), and nothing is
// allocated in proportion to it.
Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method,
                                              std::uint64_t uncompressed_size);

Result<std::unique_ptr<Decoder>> make_stored_decoder();
Result<std::unique_ptr<Decoder>> make_deflate_decoder();
Result<std::unique_ptr<Decoder>> make_deflate64_decoder();
Result<std::unique_ptr<Decoder>> make_bzip2_decoder();
Result<std::unique_ptr<Decoder>> make_lzma_decoder(std::uint64_t uncompressed_size);
Result<std::unique_ptr<Decoder>> make_zstd_decoder();
Result<std::unique_ptr<Decoder>> make_xz_decoder();

}  // namespace tarnovek::zip
