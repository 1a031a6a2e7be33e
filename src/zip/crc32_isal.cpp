// CRC-32 through ISA-L: its reflected gzip CRC is zlib's crc32 (same start value, same
// chaining), several times faster on the bytes of a whole client.
#include <isa-l/crc.h>

#include "zip/crc32.h"

namespace tarnovek::zip {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  return crc32_gzip_refl(crc, data.data(), data.size());
}

}  // namespace tarnovek::zip
