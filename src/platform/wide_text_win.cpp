/*
 * Converts text between UTF-8 and UTF-16 by decoding one code point at a time and encoding it
 * again through append_utf16 or append_utf8. Bad input does not stop a conversion: the replacement
 * character stands in for it and decoding goes on behind it.
 */
#include "platform/wide_text_win.h"

#include <cstdint>

namespace tarnovek::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
    return;
  }
  // The subtraction leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, which gives
  // 0xD83D and 0xDE00.
  c -= 0x10000;
  out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
}

void append_utf8(std::string& out, char32_t c) {
  auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 0x02 and 0x2C and is written as E2 82 AC.
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const std::size_t n = utf8.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
  std::size_t i = 0;
  while (i < n) {
    unsigned char lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t value = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the replacement
    // branch together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      append_utf16(out, kReplacement);
      ++i;
      continue;
    }
    // Consume as many bytes as still form a valid prefix; a broken sequence counts once.
    std::size_t used = 1;
    bool ok = true;
    for (; used < length; ++used) {
      if (i + used >= n) {
        ok = false;
        break;
      }
      unsigned char byte = at(i + used);
      // Only the second byte can reveal an overlong form, a surrogate or a value above the limit;
      // later bytes take the full continuation range.
      unsigned char lo = used == 1 ? low : 0x80;
      unsigned char hi = used == 1 ? high : 0xBF;
      if (byte < lo || byte > hi) {
        ok = false;
        break;
      }
      value = (value << 6) | (byte & 0x3F);
    }
    append_utf16(out, ok ? value : kReplacement);
    // The byte that broke the sequence is not consumed: E2 82 41 stops with used at 2, gives one
    // U+FFFD, and 41 is then decoded as "A".
    i += used;
  }
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = static_cast<char16_t>(utf16[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
      char32_t next = static_cast<char16_t>(utf16[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        // Skips the low surrogate of the pair, on top of the loop's own step.
        ++i;
        continue;
      }
    }
    // A high surrogate at the very end of the text also lands here, as does a low one without a
    // partner.
    append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
  }
  return out;
}

}  // namespace tarnovek::platform
