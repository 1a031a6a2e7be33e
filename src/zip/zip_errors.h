// The reader's failure texts. Every description the reader gives starts with one of these
// forms so that the install can pass it on unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::zip {

inline constexpr std::string_view kMethodNotSupported =
    "unsupported Zip archive: Compression method not supported";
inline constexpr std::string_view kPasswordRequired =
    "unsupported Zip archive: Password required to decrypt file";
inline constexpr std::string_view kInvalidChecksum = "Invalid checksum";

// A damaged archive or one that is not a ZIP archive at all.
inline std::string invalid_archive(std::string_view what) {
  return std::string("invalid Zip archive: ").append(what);
}

// An archive that is well formed but uses something the reader does not offer.
inline std::string unsupported_archive(std::string_view what) {
  return std::string("unsupported Zip archive: ").append(what);
}

// A read of the archive file failed; `system_text` is the system's error text.
inline std::string io_error(std::string_view system_text) {
  return std::string("i/o error: ").append(system_text);
}

}  // namespace tarnovek::zip
