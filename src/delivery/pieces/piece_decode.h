// One piece of an entry decoded on its own: a stored piece is its bytes; a Deflate piece (the
// packer flushes the compressor at every cut, so a piece starts on a byte of its own) is raw
// inflate primed with the 32 KiB of the file before it. zlib on every system: ISA-L's inflate
// takes no dictionary mid-stream the same way, and pieces are small.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"

namespace tarnovek::install {

// The most of the file before a piece that Deflate can refer back to.
inline constexpr std::size_t kDeflateWindow = 32 * 1024;

class PieceDecoder {
 public:
  PieceDecoder();
  PieceDecoder(PieceDecoder&&) noexcept;
  PieceDecoder& operator=(PieceDecoder&&) noexcept;
  ~PieceDecoder();

  // Decodes `packed` (method 0 or 8) into exactly `output.size()` bytes, `window` being the
  // file's bytes just before the piece (at most kDeflateWindow are used). Failure: "invalid Zip
  // archive: …" when the bytes do not decode to that size.
  Status decode(std::uint16_t method, std::span<const std::uint8_t> packed,
                std::span<const std::uint8_t> window, std::span<std::uint8_t> output);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnovek::install
