// UTF-8 <-> UTF-16 at the system boundary, with U+FFFD for what is not valid.
#include <gtest/gtest.h>

#include <vector>

#include "platform/wide_text_win.h"

namespace tarnovek::platform {
namespace {

TEST(WideText, ValidTextRoundTrips) {
  for (const std::string& text : std::vector<std::string>{
           "", "plain", "Grüße", "日本語", "\xF0\x9F\x98\x80 emoji", std::string("a\0b", 3)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_utf8(to_wide(text)), text);
  }
  EXPECT_EQ(to_wide("\xF0\x9F\x98\x80"), std::wstring({wchar_t(0xD83D), wchar_t(0xDE00)}));
}

TEST(WideText, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Row {
    std::wstring wide;
    std::string utf8;
  };
  const Row rows[] = {
      {{wchar_t(0xD800)}, fffd},
      {{L'a', wchar_t(0xDC00), L'b'}, "a" + fffd + "b"},
      {{wchar_t(0xD83D), L'x'}, fffd + "x"},
      {{wchar_t(0xDE00), wchar_t(0xD83D)}, fffd + fffd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.utf8);
    EXPECT_EQ(to_utf8(row.wide), row.utf8);
  }
}

TEST(WideText, IllFormedUtf8BecomesReplacementCharacters) {
  const wchar_t r = 0xFFFD;
  struct Row {
    std::string utf8;
    std::wstring wide;
  };
  const Row rows[] = {
      {"\x80", {r}},                       // stray continuation byte
      {"a\xC3", {L'a', r}},                // cut two-byte sequence
      {"\xE0\x80\x80", {r, r, r}},         // overlong
      {"\xED\xA0\x80", {r, r, r}},         // encoded surrogate
      {"\xF0\x9F\x98", {r}},               // cut four-byte sequence counts once
      {"\xF4\x90\x80\x80", {r, r, r, r}},  // above U+10FFFF
      {"\xFF"
       "ok",
       {r, L'o', L'k'}},  // never valid
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.utf8));
    EXPECT_EQ(to_wide(row.utf8), row.wide);
  }
}

}  // namespace
}  // namespace tarnovek::platform
