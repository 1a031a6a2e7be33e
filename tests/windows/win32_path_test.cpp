// The extended-length form of every path the Win32 file layer hands to the system. Wine takes
// paths past 260 characters in either form, so the table of conversions is what shows that a
// Windows without long-path awareness gets a path it accepts.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/wide_text_win.h"
#include "platform/win32_path_win.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

TEST(ExtendedLengthPath, TableOfForms) {
  struct Row {
    const char* path;
    const char* current_folder;
    const char* expected;
  };
  const Row rows[] = {
      // Drive paths; a drive alone keeps the backslash of its root folder.
      {R"(C:\game\bin\engine.dll)", "", R"(\\?\C:\game\bin\engine.dll)"},
      {R"(c:\)", "", R"(\\?\c:\)"},
      {R"(C:\game\)", "", R"(\\?\C:\game)"},
      // Mixed and doubled separators.
      {R"(C:/game\data//maps/a.bin)", "", R"(\\?\C:\game\data\maps\a.bin)"},
      // "." and ".." resolved, never above the drive or the share.
      {R"(C:\game\.\data\..\readme.txt)", "", R"(\\?\C:\game\readme.txt)"},
      {R"(C:\game\..\..\..\x)", "", R"(\\?\C:\x)"},
      {R"(C:\game\data\..)", "", R"(\\?\C:\game)"},
      {R"(C:\a\..\.)", "", R"(\\?\C:\)"},
      // Names that are not "." or "..": kept as they are.
      {R"(C:\game\...\.x\x.)", "", R"(\\?\C:\game\...\.x\x.)"},
      // Shares.
      {R"(\\server\share\game\a.txt)", "", R"(\\?\UNC\server\share\game\a.txt)"},
      {R"(//server/share/game/../a.txt)", "", R"(\\?\UNC\server\share\a.txt)"},
      {R"(\\server\share\..\..\a.txt)", "", R"(\\?\UNC\server\share\a.txt)"},
      {R"(\\server\share)", "", R"(\\?\UNC\server\share\)"},
      // Already in the extended or the device form: the system takes them as they are.
      {R"(\\?\C:\a\..\b/c)", R"(D:\w)", R"(\\?\C:\a\..\b/c)"},
      {R"(\\?\UNC\server\share\x)", "", R"(\\?\UNC\server\share\x)"},
      {R"(\??\C:\x)", "", R"(\??\C:\x)"},
      {R"(\\.\pipe\x)", "", R"(\\.\pipe\x)"},
      {R"(//./C:/x)", "", R"(//./C:/x)"},
      // Relative paths against the current folder, as the system resolves them.
      {R"(data\a.bin)", R"(C:\work)", R"(\\?\C:\work\data\a.bin)"},
      {R"(./data/../a.bin)", R"(C:\work\)", R"(\\?\C:\work\a.bin)"},
      {R"(..\..\..\a.bin)", R"(C:\work\sub)", R"(\\?\C:\a.bin)"},
      {R"(\a.bin)", R"(C:\work)", R"(\\?\C:\a.bin)"},
      {R"(\a.bin)", R"(\\server\share\work)", R"(\\?\UNC\server\share\a.bin)"},
      {R"(a.bin)", R"(\\server\share)", R"(\\?\UNC\server\share\a.bin)"},
      {R"(C:a.bin)", R"(c:\work)", R"(\\?\c:\work\a.bin)"},
      {R"(D:a.bin)", R"(C:\work)", R"(\\?\D:\a.bin)"},
      {R"(C:)", R"(C:\work)", R"(\\?\C:\work)"},
      // A current folder the system reported in the extended form.
      {R"(a\..\b)", R"(\\?\C:\work)", R"(\\?\C:\work\b)"},
      {R"(b)", R"(\\?\UNC\server\share\w)", R"(\\?\UNC\server\share\w\b)"},
      // Nothing to resolve against, or no folder named: left for the system to answer.
      {"", R"(C:\work)", ""},
      {R"(a.bin)", "", R"(a.bin)"},
      {R"(\\server)", "", R"(\\server)"},
      {R"(\\server\\x)", "", R"(\\server\\x)"},
      // Non-ASCII parts pass through untouched.
      {"C:\\Spiele/Grüße 版本\\😀.pak", "", "\\\\?\\C:\\Spiele\\Grüße 版本\\😀.pak"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " in " + row.current_folder);
    EXPECT_EQ(extended_length_path(row.path, row.current_folder), row.expected);
  }
}

TEST(ExtendedLengthPath, RelativePathsUseTheProcesssCurrentFolder) {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  ASSERT_GT(length, 0u);
  const std::string current = to_utf8(std::wstring_view(buffer.data(), length));
  EXPECT_EQ(win32_file_path("sub\\..\\x.txt"), to_wide(extended_length_path("x.txt", current)));
  EXPECT_EQ(win32_file_path("C:\\x\\..\\y"), L"\\\\?\\C:\\y");
}

// Every call of the layer on a client folder deeper than any ordinary Windows path, named with
// "/" and ".." as entry names and callers give them.
TEST(ExtendedLengthPath, FileCallsWorkPastTwoHundredSixtyCharacters) {
  wintest::TempFolder folder("long");
  std::string deep = folder.path();
  while (deep.size() < 320) deep += "\\a folder name of forty characters ....x";
  const std::string file = deep + "\\data/../engine.dll";
  ASSERT_GT(file.size(), 300u);

  ASSERT_TRUE(create_folders(deep + "/data"));
  ASSERT_TRUE(write_whole_file(file, "engine"));
  EXPECT_EQ(read_whole_file(deep + "\\engine.dll"), "engine");
  EXPECT_TRUE(path_exists(file));
  EXPECT_EQ(path_kind(deep + "\\data"), PathKind::folder);
  EXPECT_EQ(path_kind(file), PathKind::file);
  EXPECT_TRUE(check_writable(file));
  EXPECT_TRUE(available_bytes(deep));

  auto appended = OutputFile::append(file);
  ASSERT_TRUE(appended);
  ASSERT_TRUE(appended->write(" 2"));
  ASSERT_TRUE(appended->close());
  ASSERT_TRUE(move_file(file, deep + "\\ENGINE.old"));
  EXPECT_EQ(spelling_on_disk(deep + "\\engine.OLD"), deep + "\\ENGINE.old");
  EXPECT_EQ(read_whole_file(deep + "\\ENGINE.old"), "engine 2");
  EXPECT_FALSE(path_exists(file));
  ASSERT_TRUE(remove_file(deep + "\\ENGINE.old"));
  ASSERT_TRUE(remove_empty_folder(deep + "\\data"));
  ASSERT_TRUE(write_whole_file(deep + "\\x.bin", "x"));
  ASSERT_TRUE(remove_tree(folder / "a folder name of forty characters ....x"));
  EXPECT_EQ(path_kind(folder / "a folder name of forty characters ....x"), PathKind::nothing);
}

}  // namespace
}  // namespace tarnovek::platform
