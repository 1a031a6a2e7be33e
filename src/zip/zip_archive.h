// Reader of the client archive: a one-disk ZIP archive (ZIP64 records accepted) whose entries
// are Stored, Deflate, Deflate64, BZIP2, LZMA, Zstandard or XZ. Streaming through fixed
// buffers: memory does not grow with the archive or an entry.
//
// Descriptions of failures have the forms "invalid Zip archive: …" (damaged or not a ZIP
// archive), "unsupported Zip archive: Compression method not supported" / "unsupported Zip
// archive: Password required to decrypt file", "i/o error: <system's error text>", and
// "Invalid checksum" when an entry's CRC-32 does not match at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_io.h"
#include "platform/result.h"

namespace tarnovek::zip {

class ZipEntryReader;

// What the central directory says of an entry, known without opening it.
struct ZipEntryInfo {
  std::string name;  // decoded as ZipEntryReader::name()
  bool directory = false;
  // As declared; the reader refuses content that comes out larger or smaller.
  std::uint64_t uncompressed_size = 0;
};

class ZipArchive {
 public:
  // Reads the end-of-central-directory record and the central directory.
  static Result<ZipArchive> open(platform::InputFile file);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::size_t entry_count() const;

  // Entry `index`'s central-directory record, without reading its data. Cheap in order.
  Result<ZipEntryInfo> entry_info(std::size_t index);

  // Opens entry `index` in central-directory order: reads its local header and prepares its
  // decoder. Fails for encrypted entries, unsupported methods and damaged local headers.
  // The reader reads through this archive's file: it must not outlive the archive.
  Result<ZipEntryReader> open_entry(std::size_t index);

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // The decoded name (UTF-8 flag, Info-ZIP Unicode path field, or code page 437).
  const std::string& name() const;
  // True when the name ends with "/" or "\".
  bool is_directory() const;
  // The name as a relative path, or nullopt when it must be skipped: a NUL inside, a drive or
  // share prefix, a leading "/" or "\", or ".." climbing above the top. Accepted names are
  // answered unchanged.
  std::optional<std::string> safe_relative_path() const;

  // Reads up to `capacity` decompressed bytes; 0 at the end of the entry, after which the
  // CRC-32 and size have been checked. Failure: a description as listed above.
  Result<std::size_t> read(char* buffer, std::size_t capacity);

 private:
  friend class ZipArchive;
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnovek::zip
