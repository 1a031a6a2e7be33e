// The one quoting function: exact texts for the rules, and round trips through the system's
// own parser (CommandLineToArgvW) and through a real child's C runtime.
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <gtest/gtest.h>
#include <shellapi.h>

#include "platform/command_line_win.h"
#include "platform/process.h"
#include "platform/wide_text_win.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

struct ArgvCase {
  const char* name;
  std::vector<std::string> args;
};

const ArgvCase kHardCases[] = {
    {"plain", {"a", "-launcherKey=Tq7vR2mKx9pL4s-Wd8Zf3NbH", "-acpid=4660"}},
    {"spaces", {"with space", "two  spaces", " lead", "trail "}},
    {"embedded_quotes", {"say \"hi\"", "\"", "a\"b", "\"\""}},
    {"trailing_backslashes", {"C:\\dir\\", "C:\\dir with space\\", "\\\\", "x\\\\"}},
    {"backslashes_before_quotes", {"a\\\"b", "a\\\\\"b c", "\\\""}},
    {"empty", {"", "x", ""}},
    {"non_ascii", {"Grüße", "日本語 テキスト", "\xF0\x9F\x98\x80"}},
    {"shell_characters", {"&|<>^%", "a&b|c", "%PATH%", "^", "(x)", "!x!"}},
    {"tabs", {"a\tb", "\t", "tab\t"}},
    {"unc_and_inner_backslashes", {"\\\\server\\share\\x", "a\\b", "a\\ b"}},
};

// Test names show the row's name rather than its bytes.
void PrintTo(const ArgvCase& row, std::ostream* out) {
  *out << row.name;
}

class QuotingRoundTrip : public ::testing::TestWithParam<ArgvCase> {};

std::vector<std::string> system_parse(const std::string& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(to_wide(line).c_str(), &count);
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) items.push_back(to_utf8(argv[i]));
  LocalFree(argv);
  return items;
}

TEST_P(QuotingRoundTrip, SystemParserGivesBackEveryItem) {
  const std::string program = "C:\\Program Files\\Tarnovek Game\\tarnovek_game.exe";
  auto line = windows_command_line(program, GetParam().args);
  ASSERT_TRUE(line);
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(system_parse(*line), expected) << *line;
}

TEST_P(QuotingRoundTrip, ChildProcessReceivesEveryItem) {
  // The program itself sits in a folder whose name needs quoting.
  wintest::TempFolder folder("dir with space & more");
  const std::string program = folder / "recorder.exe";
  ASSERT_TRUE(wintest::copy_file(wintest::helper("recorder.exe"), program));
  ProcessStart start{program, GetParam().args, folder.path()};
  ASSERT_TRUE(start_detached(start));
  auto record = wintest::wait_for_record(folder.path());
  ASSERT_TRUE(record);
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(record->argv, expected);
}

INSTANTIATE_TEST_SUITE_P(HardCases, QuotingRoundTrip, ::testing::ValuesIn(kHardCases),
                         [](const ::testing::TestParamInfo<ArgvCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(QuotingText, FollowsTheStandardConvention) {
  struct Row {
    std::vector<std::string> args;
    const char* expected;
  };
  const Row rows[] = {
      // Program always quoted; plain arguments bare.
      {{"-a", "b"}, R"("C:\g.exe" -a b)"},
      // Quoted only when empty or holding a space or a tab.
      {{"", "a b", "a\tb"}, "\"C:\\g.exe\" \"\" \"a b\" \"a\tb\""},
      // Embedded quotes escaped, with the backslashes before them doubled.
      {{"a\"b", "a\\\"b"}, R"("C:\g.exe" a\"b a\\\"b)"},
      // Trailing backslashes doubled only before a closing quote.
      {{"c:\\d\\", "c:\\d e\\"}, R"("C:\g.exe" c:\d\ "c:\d e\\")"},
      // Characters of command interpreters are nothing special here.
      {{"&|<>^%"}, R"("C:\g.exe" &|<>^%)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(windows_command_line("C:\\g.exe", row.args), row.expected);
  }
}

TEST(QuotingText, UnquotedTailEndsTheLineAsItIs) {
  // An NSIS installer reads "/D=" raw to the line's end: quotes would become part of the folder.
  EXPECT_EQ(windows_command_line("C:\\s.exe", {"a b"}, "/D=C:\\Users\\p q\\TARNOVEK Launcher"),
            R"("C:\s.exe" "a b" /D=C:\Users\p q\TARNOVEK Launcher)");
}

TEST(QuotingText, ProgramPathWithAQuoteCannotBePassed) {
  EXPECT_FALSE(windows_command_line("C:\\a\"b.exe", {}));
  auto started = start_detached({"C:\\a\"b.exe", {}, ""});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find(" (os error 123)"), std::string::npos) << started.error();
}

}  // namespace
}  // namespace tarnovek::platform
