// The fixed records of a ZIP archive: the end of the central directory (with its ZIP64
// locator and record), central directory headers and local headers. Each function reads what
// it needs from a byte source (the archive's file, or its tail fetched from a server) with
// small positioned reads and keeps nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.h"
#include "zip/byte_source.h"

namespace tarnovek::zip {

struct DirectoryEnd {
  std::uint64_t entry_count = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
};

// Finds the end-of-central-directory record (searching back over a comment of up to 64 KiB)
// and, when present, the ZIP64 end record it points to. Fails for archives spanning disks and
// for a central directory that does not fit before its end record.
Result<DirectoryEnd> read_directory_end(const ByteSource& source, std::uint64_t file_size);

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
Result<CentralRecord> read_central_record(const ByteSource& source, std::uint64_t offset,
                                          std::uint64_t directory_end);

// Reads every header of the central directory in order, handing each to `visit`, so that a
// damaged directory (or a Unicode path field whose checksum does not match) fails the archive
// before anything is unpacked. Fails first when the end record's count cannot fit.
Status read_central_directory(const ByteSource& source, const DirectoryEnd& end,
                              const std::function<void(CentralRecord&&)>& visit);

// The checks made before an entry's local header is read: encryption, the method, and a local
// header inside the archive. Failure: the reader's description.
Status check_entry_can_open(const CentralRecord& record, std::uint64_t archive_size);

// Checks the local header at `offset` and answers where the entry's data begins. Sizes in the
// local header are not used: the central directory's are authoritative (and a data
// descriptor may follow the data instead).
Result<std::uint64_t> read_local_data_offset(const ByteSource& source, std::uint64_t offset);

// The fixed part of a local header, and what its name and extra field add to it: for readers
// that see the header arrive as a stream. `header` holds kLocalHeaderSize bytes.
inline constexpr std::size_t kLocalHeaderSize = 30;
Result<std::uint64_t> local_header_variable_size(const unsigned char* header);

// Reads exactly `size` bytes at `offset`. A short read means the archive ends early.
Status read_exact(const ByteSource& source, std::uint64_t offset, void* data, std::size_t size);

}  // namespace tarnovek::zip
