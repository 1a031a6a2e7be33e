#include "zip/archive_tail.h"

#include "zip/byte_source.h"

namespace tarnovek::zip {

Result<TailParse> parse_archive_tail(std::span<const std::uint8_t> tail, std::uint64_t tail_offset,
                                     std::uint64_t total_size) {
  TailSource source(tail, tail_offset, total_size);
  TailParse parse;
  // A failure caused by a read below the tail is no verdict on the archive: the caller fetches
  // the missing bytes and asks again.
  auto more_needed = [&]() -> Result<TailParse> {
    parse.need_from = *source.missing_from();
    return parse;
  };
  auto end = read_directory_end(source, total_size);
  if (!end) return source.missing_from() ? more_needed() : fail(end.error());
  ArchiveDirectory directory;
  directory.end = *end;
  auto read = read_central_directory(source, *end, [&directory](CentralRecord&& record) {
    directory.records.push_back(std::move(record));
  });
  if (!read) return source.missing_from() ? more_needed() : fail(read.error());
  parse.directory = std::move(directory);
  return parse;
}

}  // namespace tarnovek::zip
