/*
 * Turns raw header lines, one call per line, into the fields of ResponseHeaders. A line is split
 * at its first colon, its name compared without regard to case and its value trimmed; counts and
 * ranges are parsed, the rest is kept as text. The caller passes the same struct for a whole
 * exchange, since a status line is what resets it between heads.
 */
#include "net/response_headers.h"

#include <cctype>
#include <limits>

namespace tarnovek::net {
namespace {

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative values other than EOF, which a char
    // above 0x7F can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. At value
    // 1844674407370955161 a digit 5 still passes and gives the maximum; a 6 lowers the quotient by
    // one and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim_blanks(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !same_name(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  auto dash = value.find('-');
  auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  auto first = parse_count(value.substr(0, dash));
  // In "0-99/1000" the dash is at 1 and the slash at 4, so 4 - 1 - 1 = 2 characters, "99", are
  // taken.
  auto last = parse_count(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    range.total = parse_count(total);
    if (!range.total || *last >= *range.total) return std::nullopt;
  }
  return range;
}

bool is_strong_etag(std::string_view etag) {
  // The size check keeps a lone quote from counting as both ends.
  return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

void take_header_line(std::string_view line, ResponseHeaders& headers) {
  if (line.starts_with("HTTP/")) {
    headers = {};
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim_blanks(line.substr(colon + 1));
  // A repeated field replaces the earlier one; a malformed count or range leaves its field unset.
  if (same_name(name, "ETag")) {
    headers.etag = value;
  } else if (same_name(name, "Last-Modified")) {
    headers.last_modified = value;
  } else if (same_name(name, "Content-Length")) {
    headers.content_length = parse_count(value);
  } else if (same_name(name, "Content-Range")) {
    headers.content_range = parse_content_range(value);
  } else if (same_name(name, "Retry-After")) {
    headers.retry_after = value;
  } else if (same_name(name, "Content-Type")) {
    headers.content_type = value;
  }
}

}  // namespace tarnovek::net
