/*
 * Turns the raw name bytes of an entry into UTF-8 text and judges whether that text may serve as a
 * relative path. decode_entry_name chooses the source of the name and sends it through either the
 * UTF-8 repair or the code page 437 table, so callers get valid UTF-8 whichever way it came. The
 * path checks then work on that text alone, without touching a file system. They can compare
 * single bytes because a separator, colon or dot never occurs inside a multi-byte UTF-8 sequence.
 */
#include "zip/zip_names.h"

#include <cstdint>

#include "zip/crc32.h"
#include "zip/little_endian.h"
#include "zip/zip_errors.h"

namespace tarnovek::zip {
namespace {

constexpr std::uint16_t kUnicodePathField = 0x7075;

// Upper half of code page 437 (0x80..0xFF) as Unicode code points.
constexpr char16_t kCp437Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Does not check `cp`: callers pass only table entries or U+FFFD, so no surrogate or too large
// value arrives. For example 0x00C7 gives C3 87, and 0x2592 gives E2 96 92.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // `s` must not be empty, since the first byte is read before any size check; the loop in
  // utf8_or_replacement ensures that.
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  // `min` catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string cp437_to_utf8(std::string_view raw) {
  std::string out;
  // Only a starting size: a byte of the upper half grows to two or three bytes.
  out.reserve(raw.size());
  for (char c : raw) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, kCp437Upper[byte - 0x80]);
    }
  }
  return out;
}

std::string utf8_or_replacement(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    std::size_t length = utf8_sequence_length(raw);
    if (length == 0) {
      append_utf8(out, 0xFFFD);
      // Dropping one byte lets decoding resume at the next possible start. E2 82 41 gives U+FFFD
      // twice, then "A".
      raw.remove_prefix(1);
      continue;
    }
    out.append(raw.substr(0, length));
    raw.remove_prefix(length);
  }
  return out;
}

Result<std::string> decode_entry_name(std::string_view raw_name, std::string_view extra,
                                      bool utf8_flag) {
  // Extra fields are (id, size, data) triples; a truncated last one is ignored, as other
  // readers do, because some writers pad the field area.
  while (extra.size() >= 4) {
    auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    std::uint16_t id = load_u16(p);
    std::size_t size = load_u16(p + 2);
    if (extra.size() - 4 < size) break;
    std::string_view data = extra.substr(4, size);
    extra.remove_prefix(4 + size);
    // The data is a version byte, a 4-byte CRC-32 and the name, hence the minimum of 5. A field
    // that does not qualify is passed over, and its bytes have already been removed from `extra`,
    // so the loop moves on.
    if (id != kUnicodePathField || data.size() < 5 || data[0] != 1) continue;
    auto* d = reinterpret_cast<const unsigned char*>(data.data());
    std::uint32_t crc = crc32_update(
        0, std::span(reinterpret_cast<const std::uint8_t*>(raw_name.data()), raw_name.size()));
    if (load_u32(d + 1) != crc) {
      return fail(invalid_archive("CRC checksum mismatch in Unicode path extra field"));
    }
    return utf8_or_replacement(data.substr(5));
  }
  return utf8_flag ? utf8_or_replacement(raw_name) : cp437_to_utf8(raw_name);
}

bool is_directory_name(std::string_view name) {
  // back() is undefined on an empty string, so emptiness is tested first.
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::optional<std::string> safe_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') {
    char drive = name[0];
    if ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) return std::nullopt;
  }
  long depth = 0;
  std::size_t start = 0;
  // `<=` lets a name ending in a separator yield one last empty part; the step past the end then
  // stops the loop. An empty name passes and is returned empty.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      // Tested at each part, not at the end: "a/../b" goes 1, 0, 1 and passes, while "../a" would
      // end at 0 although it left the top.
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return std::string(name);
}

}  // namespace tarnovek::zip
