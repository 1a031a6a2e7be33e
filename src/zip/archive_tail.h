// The central directory of an archive read from its tail alone: what a server sends for a
// request of the archive's last bytes. The end records and every directory header are parsed
// by the same code as for a file, so the records and the failure texts are the same. When the
// directory (or a ZIP64 end record) begins before the tail, the answer says from where more
// bytes are needed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"
#include "zip/zip_records.h"

namespace tarnovek::zip {

struct ArchiveDirectory {
  DirectoryEnd end;
  std::vector<CentralRecord> records;  // in central-directory order
};

struct TailParse {
  // Set when the tail held everything.
  std::optional<ArchiveDirectory> directory;
  // Otherwise: fetch [need_from, tail_offset) and parse again with the longer tail.
  std::uint64_t need_from = 0;
};

// Parses `tail`, the archive's bytes [tail_offset, total_size). Failure: the reader's
// description ("invalid Zip archive: …", "unsupported Zip archive: …").
Result<TailParse> parse_archive_tail(std::span<const std::uint8_t> tail, std::uint64_t tail_offset,
                                     std::uint64_t total_size);

}  // namespace tarnovek::zip
