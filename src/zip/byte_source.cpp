/*
 * Serves reads from the in-memory end of an archive while callers keep using whole-archive
 * offsets. A read starting below the tail fails and leaves its offset for missing_from().
 */
#include "zip/byte_source.h"

#include <algorithm>
#include <cstring>

namespace tarnovek::zip {

TailSource::TailSource(std::span<const std::uint8_t> tail, std::uint64_t tail_offset,
                       std::uint64_t total_size)
    : tail_(tail), tail_offset_(tail_offset), total_size_(total_size) {}

Result<std::size_t> TailSource::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  // Tested before the tail check, so an empty read below the tail succeeds and records nothing as
  // missing.
  if (offset >= total_size_ || size == 0) return std::size_t{0};
  if (offset < tail_offset_) {
    missing_from_ = std::min(missing_from_.value_or(offset), offset);
    return fail(std::string("the archive's bytes before its fetched tail are not here"));
  }
  std::uint64_t in_tail = offset - tail_offset_;
  if (in_tail >= tail_.size()) return std::size_t{0};
  // With total_size_ 1000 and a full tail from 900, reading 50 bytes at 980 copies 20.
  std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>({size, tail_.size() - in_tail, total_size_ - offset}));
  std::memcpy(data, tail_.data() + in_tail, count);
  return count;
}

}  // namespace tarnovek::zip
