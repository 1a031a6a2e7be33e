/*
 * Checks how the names of Zip entries become text and which of them may serve as relative paths.
 * Raw name bytes are read as code page 437 or as UTF-8 depending on a flag, unless a Unicode path
 * field in the extra area replaces them. A helper builds that field, matching by default or wrong
 * on purpose. The path rule is tested apart from decoding and hands an accepted name back
 * unchanged.
 */
#include "zip/zip_names.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace tarnovek::zip {
namespace {

using namespace std::string_literals;

// The ".." rows follow depth: "a/b/../../c" runs 1, 2, 1, 0, 1 and passes, while "a/../../x" falls
// to -1 and is refused. Both kinds of slash separate parts.
TEST(ZipNames, SafeRelativePath) {
  struct Row {
    std::string name;
    bool accepted;
  };
  const Row rows[] = {
      {"readme.txt", true},
      {"bin/engine.dll", true},
      {"data/../readme.txt", true},  // answered unchanged, ".." included
      {"a/b/../../c", true},
      {"./x", true},
      {R"(bin\engine.dll)", true},
      {"dir/", true},
      {"..a/...", true},
      {"1:not-a-drive", true},
      {"ab:c", true},
      {"../outside.dll", false},
      {"..", false},
      {"./..", false},
      {R"(C:\outside.dll)", false},
      {"c:outside.dll", false},
      {R"(\outside.dll)", false},
      {R"(\\server\share\x)", false},
      {"/etc/passwd", false},
      {"//server/x", false},
      {"a/../../x", false},
      {R"(a\..\..\x)", false},
      {"a//../../x", false},  // empty parts do not add depth
      {"a\0b"s, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto path = safe_relative_path(row.name);
    EXPECT_EQ(path.has_value(), row.accepted);
    if (path) {
      EXPECT_EQ(*path, row.name);
    }
  }
}

TEST(ZipNames, DirectoryNames) {
  EXPECT_TRUE(is_directory_name("data/"));
  EXPECT_TRUE(is_directory_name(R"(data\)"));
  EXPECT_FALSE(is_directory_name("data"));
  EXPECT_FALSE(is_directory_name(""));
}

TEST(ZipNames, CodePage437) {
  EXPECT_EQ(cp437_to_utf8("plain ASCII ~"), "plain ASCII ~");
  EXPECT_EQ(cp437_to_utf8("\x80\x9c\xe1\xb0\xfe\xff"), "Ç£ß░■\u00a0");
  EXPECT_EQ(cp437_to_utf8("caf\x82.txt"), "café.txt");
}

// In these rows each byte of a bad sequence gives its own U+FFFD, so three surrogate bytes give
// three.
TEST(ZipNames, MalformedUtf8BecomesReplacement) {
  EXPECT_EQ(utf8_or_replacement("naïve €"), "naïve €");
  EXPECT_EQ(utf8_or_replacement("a\xff"), "a\uFFFD");
  EXPECT_EQ(utf8_or_replacement("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong "/"
  EXPECT_EQ(utf8_or_replacement("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(utf8_or_replacement("\xe2\x82"), "\uFFFD\uFFFD");            // cut short
}

// A negative crc means the checksum is computed over raw, so the field matches that name. For
// "old" and "new" the body is 1 + 4 + 3 = 8 bytes, and its size is written as 08 00, low byte
// first.
std::string unicode_path_field(const std::string& raw, const std::string& utf8,
                               std::uint8_t version = 1, std::int64_t crc = -1) {
  auto value = crc >= 0
                   ? static_cast<std::uint32_t>(crc)
                   : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(raw.data()),
                                                      static_cast<uInt>(raw.size())));
  std::string body(1, static_cast<char>(version));
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(value >> (8 * i)));
  body += utf8;
  std::string field = "\x75\x70"s;
  field.push_back(static_cast<char>(body.size()));
  field.push_back(static_cast<char>(body.size() >> 8));
  return field + body;
}

TEST(ZipNames, EntryNameSources) {
  // A field of another kind first, then the Unicode path field.
  std::string other = "\x55\x54\x05\x00\x01\x02\x03\x04\x05"s;
  EXPECT_EQ(decode_entry_name("caf\x82", "", false), "café");
  EXPECT_EQ(decode_entry_name("café", "", true), "café");
  EXPECT_EQ(decode_entry_name("old", other + unicode_path_field("old", "new ✓"), false), "new ✓");
  // With version 2 the field is ignored and the raw name stands.
  EXPECT_EQ(decode_entry_name("old", unicode_path_field("old", "new", 2), false), "old");
  // A truncated field at the end of the extra area is ignored.
  EXPECT_EQ(decode_entry_name("old", "\x75\x70\x40\x00\x01"s, false), "old");

  // A checksum that does not match the raw name is an error, not a fallback to that name.
  auto mismatch = decode_entry_name("old", unicode_path_field("old", "new", 1, 12345), false);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().starts_with("invalid Zip archive: ")) << mismatch.error();
}

}  // namespace
}  // namespace tarnovek::zip
