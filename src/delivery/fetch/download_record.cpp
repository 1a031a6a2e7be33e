/*
 * Stores one download's address, validator, size and completeness as a small text file, and reads
 * it back. Writer and reader share one fixed layout: a first line, then four named fields in a set
 * order, each closed by a line end. The reader accepts exactly that layout or nothing, so a field
 * added or moved in the writer needs the same change in the reader.
 */
#include "delivery/fetch/download_record.h"

#include <string_view>

#include "net/response_headers.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "text/record_text.h"

namespace tarnovek::install {
namespace {

// One field per line, "<name>=<value>". Line ends, control characters and "%" inside a value
// are written as %XX, so an address with blanks or line ends around it survives unchanged.
constexpr std::string_view kFirstLine = "tarnovek download record 1";

}  // namespace

std::optional<DownloadRecord> read_download_record(const std::string& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  auto next_line = [&rest]() -> std::optional<std::string_view> {
    auto end = rest.find('\n');
    // A last line without its line end counts as missing, so a record cut right after "complete=1"
    // is refused.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  };
  auto field = [&](std::string_view name) -> std::optional<std::string> {
    auto line = next_line();
    if (!line || !line->starts_with(name) || line->substr(name.size(), 1) != "=") {
      return std::nullopt;
    }
    return text::unescaped_record_value(line->substr(name.size() + 1));
  };
  if (next_line() != kFirstLine) return std::nullopt;
  // Each call consumes one line, so these four must run in the order the writer uses.
  auto url = field("url");
  auto validator = field("validator");
  auto total = field("total");
  auto complete = field("complete");
  if (!url || !validator || !total || !complete || !rest.empty()) return std::nullopt;
  DownloadRecord record{*url, *validator, std::nullopt, *complete == "1"};
  // An empty value means the size is unknown and leaves the total unset; a value that does not
  // parse refuses the whole record.
  if (!total->empty()) {
    record.total = net::parse_count(*total);
    if (!record.total) return std::nullopt;
  }
  if (*complete != "0" && *complete != "1") return std::nullopt;
  return record;
}

Status write_download_record(const std::string& path, const DownloadRecord& record) {
  std::string text(kFirstLine);
  text += "\nurl=" + text::escaped_record_value(record.url);
  text += "\nvalidator=" + text::escaped_record_value(record.validator);
  text += "\ntotal=" + (record.total ? std::to_string(*record.total) : std::string());
  text += std::string("\ncomplete=") + (record.complete ? "1" : "0") + "\n";
  const std::string fresh = path + ".new";
  // On a failed write the rename is skipped, so the record at `path` stays as it was.
  if (auto written = platform::write_whole_file(fresh, text); !written) return written;
  return platform::move_file(fresh, path);
}

Status remove_download_record(const std::string& path) {
  if (platform::path_kind(path) == platform::PathKind::nothing) return {};
  return platform::remove_file(path);
}

}  // namespace tarnovek::install
