// Where the launcher is, its temporary folder, and the join rule of this system.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "install/game_dir.h"
#include "platform/file_io.h"
#include "platform/module_path_win.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "platform/wide_text_win.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

// Gives the tests below their expected path, read straight from Windows and not through the
// launcher's own code. The 32768-character buffer is as long as a Windows path can get, so this
// call never has to grow it. The returned length leaves out the terminating null, and a failed
// call returns 0, which gives an empty string.
std::string module_file_name() {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return to_utf8(std::wstring_view(buffer.data(), length));
}

TEST(ExecutablePath, IsTheRunningProgramsFullPath) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, module_file_name());
  EXPECT_TRUE(path->ends_with("\\windows_tests.exe")) << *path;
  EXPECT_EQ(path->substr(1, 2), ":\\") << *path;
}

TEST(ExecutablePath, GrowsTheBufferUntilNothingIsCut) {
  // Every first size shorter than the path makes the buffer grow, from one character up.
  const std::string full = module_file_name();
  // The last two sizes sit on either side of the limit, as long as the path is plain ASCII:
  // full.size() holds the characters but not the terminating null, so the name would still be cut,
  // while full.size() + 1 just fits.
  for (std::size_t capacity : {std::size_t{1}, std::size_t{7}, full.size(), full.size() + 1}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(module_path(capacity), full);
  }
}

TEST(DefaultGameDir, IsGameBesideTheExecutableAndCreatesNothing) {
  auto dir = install::default_game_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, wintest::test_folder() + "\\game");
  // Holds only while no "game" entry lies beside the test program, so one left there by hand fails
  // the test.
  EXPECT_FALSE(path_exists(*dir));
}

TEST(PathJoin, UsesTheWindowsRule) {
  EXPECT_EQ(path_join("C:\\Games\\Launcher", "game"), "C:\\Games\\Launcher\\game");
  EXPECT_EQ(path_join("C:\\Games\\", "version.txt"), "C:\\Games\\version.txt");
  // A second part with its own drive replaces the first part altogether.
  EXPECT_EQ(path_join("C:\\Games", "D:\\x.exe"), "D:\\x.exe");
}

TEST(TempFolder, IsTheSystemsFolderForThisUser) {
  auto folder = user_temp_folder();
  ASSERT_TRUE(folder) << folder.error();
  // GetTempPath2W where kernel32 has it, else GetTempPathW; both end with a backslash.
  using Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up at run time because a direct import would stop the program from loading on a Windows
  // without this function.
  FARPROC two = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W");
  Fn expected_fn = two ? reinterpret_cast<Fn>(reinterpret_cast<void*>(two)) : &GetTempPathW;
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = expected_fn(MAX_PATH + 1, buffer);
  EXPECT_EQ(*folder, to_utf8(std::wstring_view(buffer, length)));
  EXPECT_TRUE(folder->ends_with("\\"));
  DWORD attributes = GetFileAttributesW(to_wide(*folder).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
}  // namespace tarnovek::platform
