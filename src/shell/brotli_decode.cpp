/*
 * Decompresses a whole Brotli stream into a string, one chunk of up to 16384 bytes per round. The
 * unique_ptr frees the decoder on every way out.
 */
#include <brotli/decode.h>

#include <memory>

#include "shell/embedded_page.h"

namespace tarnovek::shell {

Result<std::string> decompress_brotli(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("brotli: cannot create a decoder");

  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t chunk[16384];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Done before the result is examined, so the final round's bytes are kept too. With 384 bytes
    // of the chunk left free, 16000 are appended.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder was given all the input at the start, so a request for more means the stream
        // ends early.
        return fail("brotli: truncated stream");
      case BROTLI_DECODER_RESULT_ERROR:
        return fail(std::string("brotli: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace tarnovek::shell
