/*
 * Splits a multipart/byteranges body into its parts while it arrives. next_part() reads a head
 * line by line, then read() hands out that part's data; both draw on pending_, where line() may
 * have left data that came in together with the head. The caller has to take exactly one part's
 * length before asking for the next part, because leftover data would be read as head lines.
 */
#include "delivery/pieces/byteranges_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "net/response_headers.h"

namespace tarnovek::install {
namespace {

constexpr std::size_t kLongestLine = 1024;

bool starts_with_name(std::string_view text, std::string_view name) {
  return text.size() >= name.size() &&
         std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
           // tolower is undefined for a negative char, hence the casts.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> byteranges_boundary(std::string_view content_type) {
  if (!starts_with_name(content_type, "multipart/byteranges")) return std::nullopt;
  const std::size_t at = content_type.find("boundary=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = content_type.substr(at + 9);
  value = value.substr(0, value.find(';'));
  value = trimmed(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  // MIME allows a boundary of at most 70 characters.
  if (value.empty() || value.size() > 70) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> ByterangesReader::line() {
  for (;;) {
    const std::size_t end = pending_.find('\n', taken_);
    if (end != std::string::npos) {
      std::string text = pending_.substr(taken_, end - taken_);
      taken_ = end + 1;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      return text;
    }
    // Checked before more is read, so pending_ holds at most 1024 + 512 bytes while a line end is
    // sought.
    if (pending_.size() - taken_ > kLongestLine) return std::nullopt;
    pending_.erase(0, taken_);
    taken_ = 0;
    char buffer[512];
    auto got = body_.read(buffer, sizeof buffer);
    if (!got || *got == 0) return std::nullopt;
    pending_.append(buffer, *got);
  }
}

bool ByterangesReader::next_part(std::uint64_t first, std::uint64_t last, std::uint64_t total) {
  // Blank lines (the line end after the previous part's data) come before the delimiter.
  std::optional<std::string> text;
  do {
    text = line();
  } while (text && text->empty());
  // The closing delimiter ends in two more dashes, so it fails here like any other unexpected
  // line.
  if (!text || *text != delimiter_) return false;
  bool range_seen = false;
  for (;;) {
    text = line();
    if (!text) return false;
    if (text->empty()) break;
    if (starts_with_name(*text, "Content-Range:")) {
      const auto range = net::parse_content_range(trimmed(std::string_view(*text).substr(14)));
      if (!range || *range != net::ContentRange{first, last, total}) return false;
      range_seen = true;
    }
  }
  // A head without a Content-Range line does not say which bytes follow, so it is refused.
  return range_seen;
}

Result<std::size_t> ByterangesReader::read(char* out, std::size_t size) {
  // Bytes buffered with the head go out first, or the start of the data would be lost. They may be
  // fewer than `size`, so the caller has to loop.
  if (taken_ < pending_.size()) {
    const std::size_t n = std::min(size, pending_.size() - taken_);
    std::memcpy(out, pending_.data() + taken_, n);
    taken_ += n;
    return n;
  }
  return body_.read(out, size);
}

}  // namespace tarnovek::install
