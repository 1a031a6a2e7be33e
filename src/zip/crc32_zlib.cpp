// CRC-32 through zlib, for builds without ISA-L.
#include <zlib.h>

#include "zip/crc32.h"

namespace tarnovek::zip {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  // crc32_z takes a size_t length, so no piece of entry data is too long for it.
  return static_cast<std::uint32_t>(crc32_z(crc, data.data(), data.size()));
}

}  // namespace tarnovek::zip
