/*
 * Keeps a text log of the archive entries already fetched and later matches it against an
 * archive's directory. The header built from address, validator and size opens a new log and,
 * compared as a prefix, decides whether an old one belongs to the same archive. After the header
 * each file line stands alone: one that does not parse or match is skipped without losing the
 * others.
 */
#include "delivery/fetch/fetched_files.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "text/record_text.h"

namespace tarnovek::install {
namespace {

constexpr std::string_view kFirstLine = "tarnovek fetched files 1";
constexpr std::string_view kFileKey = "file ";

// The archive's address without its query and fragment: a download address that a server
// signs with a token changing on every start still names the same archive, which the validator
// and the size identify.
std::string_view address_without_query(std::string_view address) {
  return address.substr(0, address.find_first_of("?#"));
}

std::string header_text(const FetchedArchive& archive) {
  // The closing line end matters to the prefix comparison: without it a total of 12 would also
  // match a record whose total is 120.
  return std::string(kFirstLine) +
         "\nurl=" + text::escaped_record_value(address_without_query(archive.url)) +
         "\nvalidator=" + text::escaped_record_value(archive.validator) +
         "\ntotal=" + std::to_string(archive.total) + "\n";
}

template <typename Number>
bool parse_number(std::string_view text, Number& value, int base = 10) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The number must fill the whole text: "12x" stops at the x and is refused, as is a value too
  // large for its type.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

struct FileLine {
  std::size_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

std::optional<FileLine> parse_file_line(std::string_view line) {
  if (!line.starts_with(kFileKey)) return std::nullopt;
  line.remove_prefix(kFileKey.size());
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t blank = line.find(' ', start);
    // Two blanks in a row are not merged but give an empty field, which makes the line fail below.
    fields.push_back(line.substr(start, blank == std::string_view::npos ? blank : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  FileLine file;
  if (fields.size() != 5 || !parse_number(fields[0], file.index) ||
      !parse_number(fields[1], file.offset) || !parse_number(fields[2], file.packed) ||
      !parse_number(fields[3], file.size) || !parse_number(fields[4], file.crc, 16)) {
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::optional<std::unordered_map<std::size_t, std::string>> read_fetched_files(
    const std::string& record_path, const FetchedArchive& archive,
    const zip::ArchiveDirectory& directory,
    const std::function<std::string(std::size_t)>& staged_file) {
  auto text = platform::read_whole_file(record_path);
  if (!text) return std::nullopt;
  const std::string header = header_text(archive);
  if (!std::string_view(*text).starts_with(header)) return std::nullopt;
  std::unordered_map<std::size_t, std::string> held;
  std::string_view rest = std::string_view(*text).substr(header.size());
  // Only whole lines: the last one may have been cut by a launcher killed while writing it.
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
       rest.remove_prefix(end + 1)) {
    auto file = parse_file_line(rest.substr(0, end));
    // The index comes from the file, so it is checked against the directory before it selects a
    // record. Skipping still moves on to the next line, because the loop header removes the
    // current one.
    if (!file || file->index >= directory.records.size()) continue;
    const zip::CentralRecord& record = directory.records[file->index];
    // The index is only a position; offset, sizes and CRC-32 must all agree before the line counts
    // for this entry.
    if (record.local_header_offset == file->offset && record.compressed_size == file->packed &&
        record.uncompressed_size == file->size && record.crc32 == file->crc) {
      held.emplace(file->index, staged_file(file->index));
    }
  }
  // An empty map means the record fits this archive but lists nothing usable, unlike the empty
  // optional for a record that does not fit.
  return held;
}

Result<FetchedFilesRecord> FetchedFilesRecord::start(const std::string& record_path,
                                                     const FetchedArchive& archive) {
  auto file = platform::OutputFile::create(record_path);
  if (!file) return fail(file.error());
  if (auto written = file->write(header_text(archive)); !written) return fail(written.error());
  return FetchedFilesRecord(std::move(*file));
}

Result<FetchedFilesRecord> FetchedFilesRecord::resume(const std::string& record_path) {
  auto file = platform::OutputFile::append(record_path);
  if (!file) return fail(file.error());
  return FetchedFilesRecord(std::move(*file));
}

void FetchedFilesRecord::add(std::size_t index, const zip::CentralRecord& record) {
  char crc[9];
  // A 32-bit value needs at most 8 hex digits, so the conversion always fits. Leading zeros are
  // not written: 0x0000ab12 becomes "ab12", which the reader turns back into the same number.
  auto [end, error] = std::to_chars(crc, crc + sizeof crc, record.crc32, 16);
  (void)error;
  std::string line = std::string(kFileKey) + std::to_string(index) + " " +
                     std::to_string(record.local_header_offset) + " " +
                     std::to_string(record.compressed_size) + " " +
                     std::to_string(record.uncompressed_size) + " " + std::string(crc, end) + "\n";
  // One write per line, so a killed launcher leaves at most the last line cut.
  (void)file_.write(line);
}

}  // namespace tarnovek::install
