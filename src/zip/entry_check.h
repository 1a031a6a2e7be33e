// The checks every decoded entry passes, whether its compressed bytes are read from a file or
// arrive from a server: never more bytes than declared (so a lying size cannot make a caller
// write on without end), then at its end the declared size and CRC-32.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"
#include "zip/crc32.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {

class EntryCheck {
 public:
  EntryCheck(std::uint32_t expected_crc, std::uint64_t expected_size)
      : expected_crc_(expected_crc), expected_size_(expected_size) {}

  Status add(std::span<const std::uint8_t> decoded) {
    crc_ = crc32_update(crc_, decoded);
    produced_ += decoded.size();
    if (produced_ > expected_size_) {
      return fail(invalid_archive("entry is larger than its declared size"));
    }
    return {};
  }

  Status finish() const {
    if (produced_ != expected_size_) {
      return fail(invalid_archive("entry size does not match its declared size"));
    }
    if (crc_ != expected_crc_) return fail(std::string(kInvalidChecksum));
    return {};
  }

 private:
  std::uint32_t expected_crc_;
  std::uint64_t expected_size_;
  std::uint32_t crc_ = 0;
  std::uint64_t produced_ = 0;
};

}  // namespace tarnovek::zip
