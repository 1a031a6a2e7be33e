// The parts of a response head that a resumable download needs, read from the header lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnovek::net {

// "Content-Range: bytes <first>-<last>/<total or *>".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;  // unknown for "*"

  bool operator==(const ContentRange&) const = default;
};

struct ResponseHeaders {
  std::string etag;           // as sent: quotes, and "W/" for a weak one
  std::string last_modified;  // as sent
  std::optional<std::uint64_t> content_length;
  std::optional<ContentRange> content_range;
  std::string retry_after;   // as sent; see retry_after_seconds
  std::string content_type;  // as sent: "multipart/byteranges; boundary=…" for several ranges
};

// Takes one raw header line ("Name: value\r\n") into `headers` when it names one of the fields
// above; a status line ("HTTP/1.1 200 OK") starts a new head and clears them, so after
// redirects and interim answers only the final response's fields remain.
void take_header_line(std::string_view line, ResponseHeaders& headers);

// Nothing for a value that is not of the form above (or has last < first, or last >= total).
std::optional<ContentRange> parse_content_range(std::string_view value);

// A decimal count without sign or blanks; nothing when it is empty, has other characters or
// does not fit 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text);

// A strong entity tag: quoted, without the "W/" of a weak one. Only a strong tag may go into
// If-Range.
bool is_strong_etag(std::string_view etag);

}  // namespace tarnovek::net
