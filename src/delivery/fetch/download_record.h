// The small record kept beside the temporary client archive, so that an install broken off (a
// dropped connection, a pause, a launcher closed or killed) can be continued by a later one,
// even in another run of the launcher, instead of starting the download again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::install {

inline constexpr const char* kDownloadRecordName = "tarnovek-client-download.resume";

struct DownloadRecord {
  // The address exactly as the install received it: only an install of the same address
  // continues the archive.
  std::string url;
  // The first answer's strong ETag, else its Last-Modified: sent as If-Range, so that the server
  // sends the rest only while the archive is still the one whose first part is on disk.
  std::string validator;
  // Bytes of the whole archive, when the server said.
  std::optional<std::uint64_t> total;
  // Every byte is on disk (the install after the download has not finished yet).
  bool complete = false;

  bool operator==(const DownloadRecord&) const = default;
};

// Nothing when there is no record or it cannot be read: a damaged record only costs a download
// from the start.
std::optional<DownloadRecord> read_download_record(const std::string& path);

// Writes a temporary file beside `path` and renames it over the record, so a launcher killed
// while writing leaves the old record or the new one, never half of one.
// Failure: the system's error text.
Status write_download_record(const std::string& path, const DownloadRecord& record);

// Removes the record; none there is fine. Failure: the system's error text.
Status remove_download_record(const std::string& path);

}  // namespace tarnovek::install
