// The central directory read from an archive's tail, as the install fetches it: the first
// input byte picks how much of the tail arrives first, the rest is the archive. The parser asks
// for more until it answers; its verdict (the records or the failure text) must be the one the
// same parser gives from the whole archive at once, and every request must make progress.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "zip/archive_tail.h"

namespace {

using tarnovek::zip::parse_archive_tail;

std::string verdict(const tarnovek::Result<tarnovek::zip::TailParse>& parse) {
  if (!parse) return "failure: " + parse.error();
  std::string text = "entries:";
  for (const auto& record : parse->directory->records) {
    text += " " + record.name + "@" + std::to_string(record.local_header_offset) + "/" +
            std::to_string(record.compressed_size);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t first_tail = std::size_t{data[0]} * 257 + 1;
  std::span<const std::uint8_t> archive(data + 1, size - 1);

  auto whole = parse_archive_tail(archive, 0, archive.size());
  if (whole && !whole->directory) std::abort();  // the whole archive never needs more

  std::uint64_t offset = archive.size() - std::min(first_tail, archive.size());
  for (;;) {
    auto parse = parse_archive_tail(archive.subspan(offset), offset, archive.size());
    if (parse && !parse->directory) {
      if (parse->need_from >= offset) std::abort();
      offset = parse->need_from;
      continue;
    }
    if (verdict(parse) != verdict(whole)) std::abort();
    return 0;
  }
}
