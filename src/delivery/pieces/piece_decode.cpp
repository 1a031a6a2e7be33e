#include "delivery/pieces/piece_decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "zip/zip_errors.h"

namespace tarnovek::install {

struct PieceDecoder::State {
  z_stream stream{};
  bool ready = false;
  ~State() {
    if (ready) inflateEnd(&stream);
  }
};

PieceDecoder::PieceDecoder() : state_(std::make_unique<State>()) {}
PieceDecoder::PieceDecoder(PieceDecoder&&) noexcept = default;
PieceDecoder& PieceDecoder::operator=(PieceDecoder&&) noexcept = default;
PieceDecoder::~PieceDecoder() = default;

Status PieceDecoder::decode(std::uint16_t method, std::span<const std::uint8_t> packed,
                            std::span<const std::uint8_t> window, std::span<std::uint8_t> output) {
  if (method == 0) {
    if (packed.size() != output.size()) {
      return fail(zip::invalid_archive("a stored piece of the wrong size"));
    }
    if (!packed.empty()) std::memcpy(output.data(), packed.data(), packed.size());
    return {};
  }
  z_stream& z = state_->stream;
  // One inflate state for every piece: reset is far cheaper than a new one.
  const int started = state_->ready ? inflateReset(&z) : inflateInit2(&z, -MAX_WBITS);
  if (started != Z_OK) return fail(zip::invalid_archive("cannot start inflate"));
  state_->ready = true;
  if (window.size() > kDeflateWindow) window = window.last(kDeflateWindow);
  if (!window.empty() &&
      inflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size())) != Z_OK) {
    return fail(zip::invalid_archive("cannot prime inflate"));
  }
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = output.data();
  z.avail_out = static_cast<uInt>(output.size());
  const int result = inflate(&z, Z_SYNC_FLUSH);
  // A piece before the last ends with a sync flush (no end of stream), the last one ends the
  // stream; either way every packed byte and exactly the piece's size must come out.
  const bool decoded = (result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) &&
                       z.avail_in == 0 && z.avail_out == 0;
  if (!decoded) {
    // A piece that decodes to more than its size leaves input; one that decodes to less
    // leaves output.
    return fail(zip::invalid_archive("a piece does not decode to its size"));
  }
  // Bytes that the piece still holds beyond its size would show as more output.
  if (result != Z_STREAM_END) {
    std::uint8_t extra = 0;
    z.next_out = &extra;
    z.avail_out = 1;
    const int more = inflate(&z, Z_SYNC_FLUSH);
    if ((more == Z_OK || more == Z_STREAM_END) && z.avail_out == 0) {
      return fail(zip::invalid_archive("a piece does not decode to its size"));
    }
  }
  return {};
}

}  // namespace tarnovek::install
