// Where the record parser reads an archive's bytes from: the archive's file, or the part of
// the archive a server sent (its tail) held in memory. The same parsing code runs over both,
// so both give the same records and the same failure texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/file_io.h"
#include "platform/result.h"

namespace tarnovek::zip {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the archive.
  // Failure: the system's error text.
  virtual Result<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) const = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const platform::InputFile& file) : file_(file) {}
  Result<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) const override {
    return file_.read_at(offset, data, size);
  }

 private:
  const platform::InputFile& file_;
};

// The bytes [tail_offset, total_size) of an archive of `total_size` bytes. A read that reaches
// below `tail_offset` fails and remembers the lowest offset asked for, so that the caller can
// fetch from there and parse again.
class TailSource final : public ByteSource {
 public:
  TailSource(std::span<const std::uint8_t> tail, std::uint64_t tail_offset,
             std::uint64_t total_size);
  Result<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) const override;

  // The lowest offset below the tail that a read wanted, if any.
  std::optional<std::uint64_t> missing_from() const { return missing_from_; }

 private:
  std::span<const std::uint8_t> tail_;
  std::uint64_t tail_offset_;
  std::uint64_t total_size_;
  mutable std::optional<std::uint64_t> missing_from_;
};

}  // namespace tarnovek::zip
