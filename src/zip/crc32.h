// CRC-32 of entry data and of names (Unicode path fields): the reflected IEEE polynomial that
// ZIP records, chainable like zlib's crc32 (start from 0, feed the previous result back in).
// The build links one implementation: ISA-L's on Linux, zlib's where ISA-L is not built.
#pragma once

#include <cstdint>
#include <span>

namespace tarnovek::zip {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace tarnovek::zip
