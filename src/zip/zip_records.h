// The fixed records of a ZIP archive: the end of the central directory (with its ZIP64
// locator and record), central directory headers and local headers. Each function reads what
// it needs from the file with small positioned reads and keeps nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_io.h"
#include "platform/result.h"

namespace tarnovek::zip {

struct DirectoryEnd {
  std::uint64_t entry_count = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
};

// Finds the end-of-central-directory record (searching back over a comment of up to 64 KiB)
// and, when present, the ZIP64 end record it points to. Fails for archives spanning disks and
// for a central directory that does not fit before its end record.
Result<DirectoryEnd> read_directory_end(const platform::InputFile& file, std::uint64_t file_size);

struct CentralRecord {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::string name;               // decoded to UTF-8
  std::uint64_t record_size = 0;  // bytes of the header with its name, extra and comment
};

// Reads the central directory header at `offset`, which must end by `directory_end`.
// ZIP64 extra fields replace the 32-bit sizes and offset that are saturated.
Result<CentralRecord> read_central_record(const platform::InputFile& file, std::uint64_t offset,
                                          std::uint64_t directory_end);

// Checks the local header at `offset` and answers where the entry's data begins. Sizes in the
// local header are not used: the central directory's are authoritative (and a data
// descriptor may follow the data instead).
Result<std::uint64_t> read_local_data_offset(const platform::InputFile& file, std::uint64_t offset);

// Reads exactly `size` bytes at `offset`. A short read means the archive ends early.
Status read_exact(const platform::InputFile& file, std::uint64_t offset, void* data,
                  std::size_t size);

}  // namespace tarnovek::zip
