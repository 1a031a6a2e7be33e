// The record of what a ranged install fetched, kept beside the staged files so that an install
// paused or broken off (retries used up, the launcher closed or killed) is continued by the
// next install of the same archive instead of fetched again.
//
//   <gameDir>/.tarnovek-staging/fetched.txt
//     tarnovek fetched files 1
//     url=<the archive's address>          as the install received it without its query and
//                                          fragment (a signing token may change between two
//                                          starts), %XX for line ends
//     validator=<strong ETag or Last-Modified>
//     total=<the archive's bytes>
//     file <index> <local header offset> <packed size> <size> <CRC-32, 8 hex digits>
//     ...                                  one line per file written whole and CRC-checked
//
// A file is listed once its staged copy (new/<index>) is closed and its CRC-32 matched; a line
// that a killed launcher left half-written is ignored. The record alone is not trusted: a
// listed file is used again only when its staged copy still has the entry's size and CRC-32
// (with a signed release, the manifest row's size and SHA-256).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_io.h"
#include "platform/result.h"
#include "zip/archive_tail.h"

namespace tarnovek::install {

// Which archive the staged files belong to.
struct FetchedArchive {
  std::string url;
  std::string validator;
  std::uint64_t total = 0;
};

// Entry index → its staged copy, for the entries of `directory` that the record at
// `record_path` lists with the same offset, sizes and CRC-32. Nothing when there is no record,
// it cannot be read, or it was written for another archive (address without its query,
// validator or size): the staged files are then of no use.
std::optional<std::unordered_map<std::size_t, std::string>> read_fetched_files(
    const std::string& record_path, const FetchedArchive& archive,
    const zip::ArchiveDirectory& directory,
    const std::function<std::string(std::size_t)>& staged_file);

// Appends to the record as files are fetched. Used from one thread at a time.
class FetchedFilesRecord {
 public:
  // A new record for `archive`, over whatever was there. Failure: the system's error text.
  static Result<FetchedFilesRecord> start(const std::string& record_path,
                                          const FetchedArchive& archive);
  // The record read_fetched_files accepted, continued after its last line.
  static Result<FetchedFilesRecord> resume(const std::string& record_path);

  // One more file written whole and CRC-checked. A line that cannot be written only costs the
  // next install this file's bytes again.
  void add(std::size_t index, const zip::CentralRecord& record);

 private:
  explicit FetchedFilesRecord(platform::OutputFile file) : file_(std::move(file)) {}
  platform::OutputFile file_;
};

}  // namespace tarnovek::install
