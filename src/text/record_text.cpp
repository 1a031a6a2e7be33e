/*
 * Percent-encodes control bytes and "%" so that a value stays on one line, and decodes it back to
 * the same bytes.
 */
#include "text/record_text.h"

namespace tarnovek::text {

std::string escaped_record_value(std::string_view value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    // "%" is escaped too, or a literal "%0A" would come back as a line end; it is written as
    // "%250A". Bytes from 0x80 up pass unchanged.
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Lower case digits give -1, so "%0a" is refused.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> unescaped_record_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 refuses it.
    if (i + 2 >= value.size()) return std::nullopt;
    int high = hex_value(value[i + 1]);
    int low = hex_value(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace tarnovek::text
