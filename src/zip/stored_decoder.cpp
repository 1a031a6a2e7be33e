// Stored entries: the data is the content.
#include <algorithm>
#include <cstring>

#include "zip/decoder.h"

namespace tarnovek::zip {
namespace {

class StoredDecoder final : public Decoder {
 public:
  Result<DecodeStep> decode(std::span<const std::uint8_t> input, bool input_final,
                            std::span<std::uint8_t> output) override {
    // With 100 bytes of input and room for 60, 60 are copied and the step is not finished; the
    // next call copies 40 and finishes if that input is final.
    std::size_t n = std::min(input.size(), output.size());
    // Empty spans may hold null pointers, which memcpy must not get.
    if (n > 0) std::memcpy(output.data(), input.data(), n);
    return DecodeStep{n, n, input_final && n == input.size()};
  }
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_stored_decoder() {
  return std::make_unique<StoredDecoder>();
}

}  // namespace tarnovek::zip
