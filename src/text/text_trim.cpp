/*
 * Trims Unicode white space from both ends of a text and checks bytes for well-formed UTF-8. The
 * trim decodes code points forwards from the start, then backwards from the end, and returns a
 * view into the caller's buffer, which must outlive it. Its helpers rely on valid UTF-8 and do not
 * check it themselves; is_valid_utf8 is the separate test for that.
 */
#include "text/text_trim.h"

#include <cstddef>

namespace tarnovek::text {
namespace {

// Decodes one code point of valid UTF-8 starting at `pos`; returns its length.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The mask keeps the lead byte's payload bits. For E3 80 80 the length is 3 and the mask 0x0F,
  // so 3 is shifted twice by 6 bits to give U+3000.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length && pos + i < text.size(); ++i) {
    value = (value << 6) | (byte(i) & 0x3F);
  }
  out = value;
  return length;
}

// Start of the code point that ends just before `end` (valid UTF-8 assumed).
std::size_t previous_start(std::string_view text, std::size_t end) {
  // Needs end > 0, which the caller's loop condition ensures; continuation bytes (10xxxxxx) are
  // then stepped over.
  std::size_t pos = end - 1;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    std::size_t length = decode_at(text, begin, c);
    if (!is_unicode_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // Bounded by begin, so a text of white space only, where begin has already reached the end,
  // yields an empty view.
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    char32_t c;
    decode_at(text, start, c);
    if (!is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Checks one sequence per round: the lead byte sets the length and the second byte's range. Empty
// input is valid.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlongs
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlongs
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // Must come before the reads below, so that a sequence cut off at the end is refused and not
    // read past.
    if (i + length > n) return false;
    if (at(i + 1) < low || at(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace tarnovek::text
