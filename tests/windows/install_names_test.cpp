// Entry names and the game directory's folders on the Win32 layer, against the real HTTP server
// of the fixture: a folder linked elsewhere by the player, one file in two spellings, and the
// staging folder's name as Windows compares names (letter case, its 8.3 short name, a stream
// suffix), also when the staging folder itself is a link.
//
// Wine 8 cannot make a junction (FSCTL_SET_REPARSE_POINT is not supported) but shows a Unix
// symbolic link to a folder as one: a folder with FILE_ATTRIBUTE_REPARSE_POINT. The tests make
// such links with /bin/ln, started through Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/download_and_install.h"
#include "install/entry_path.h"
#include "install/staging_folder.h"
#include "install/staging_steps.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"
#include "test_support.h"

namespace tarnovek::install {
namespace {

std::string server(const std::string& path) {
  static const std::string port = [] {
    auto text = platform::read_whole_file(wintest::helper("http\\port.txt"));
    return text ? text->substr(0, text->find_first_of("\r\n")) : std::string("1");
  }();
  return "http://127.0.0.1:" + port + path;
}

std::string read(const std::string& path) {
  return platform::read_whole_file(path).value_or("<missing>");
}

DWORD attributes(const std::string& path) {
  return GetFileAttributesW(platform::to_wide(path).c_str());
}

// Starts a Unix tool through Wine in `folder`. Wine gives no handle to wait on for a Unix
// process, so callers wait for what the tool makes.
bool run_unix_tool(const wchar_t* program, std::wstring command, const std::string& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      platform::to_wide(folder).c_str(), &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Makes `name` in `folder` a link to `target` (relative to `folder`, or absolute, as a Unix
// path), as Wine shows a junction. False when it could not be made.
bool make_folder_link(const std::string& folder, const std::string& name,
                      const std::string& target) {
  if (!run_unix_tool(L"Z:\\bin\\ln",
                     L"ln -s " + platform::to_wide(target) + L" " + platform::to_wide(name),
                     folder)) {
    return false;
  }
  return wintest::wait_until(
      [&] {
        const DWORD made = attributes(folder + "\\" + name);
        const DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        return made != INVALID_FILE_ATTRIBUTES && (made & link) == link;
      },
      std::chrono::seconds(10));
}

class InstallNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::path_exists(wintest::helper("http\\port.txt")))
        << "the HTTP server fixture did not start";
    SetEnvironmentVariableW(L"TMP", platform::to_wide(temp_.path()).c_str());
    SetEnvironmentVariableW(L"TEMP", platform::to_wide(temp_.path()).c_str());
  }

  std::string install(const std::string& route, const std::string& archive,
                      const std::string& game_dir) {
    auto done =
        download_and_install(server("/" + route + "/name-archives/" + archive), game_dir, "2.0");
    return done ? "ok" : done.error();
  }

  // Wine cannot remove the links: the test's folder goes with a Unix tool.
  void TearDown() override {
    const std::string& path = base_.path();
    const std::size_t slash = path.find_last_of("\\/");
    (void)run_unix_tool(L"Z:\\bin\\rm", L"rm -rf " + platform::to_wide(path.substr(slash + 1)),
                        path.substr(0, slash));
  }

  wintest::TempFolder temp_{"tmp"};
  wintest::TempFolder base_{"names"};
};

// Both install paths: the whole archive, and byte ranges.
constexpr const char* kRoutes[] = {"files", "ranged"};

TEST_F(InstallNames, NoSpellingLeavesTheGameDirThroughALinkedFolder) {
  // Before: the entry's ".." reached the file system; through an extended-length path the
  // system does not resolve it by the names, but after the link.
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route);
    const std::string row = base_ / route;
    const std::string game_dir = row + "\\game";
    ASSERT_TRUE(platform::create_folders(row + "\\elsewhere\\client-data"));
    ASSERT_TRUE(platform::create_folders(game_dir));
    if (!make_folder_link(game_dir, "link", "../elsewhere/client-data")) {
      GTEST_SKIP() << "this system made no folder link";
    }
    ASSERT_EQ(install(route, "linked.zip", game_dir), "ok");
    EXPECT_EQ(read(game_dir + "\\escaped.txt"), "escaped");
    EXPECT_EQ(read(row + "\\elsewhere\\client-data\\kept.txt"), "kept");  // the link honoured
    EXPECT_EQ(attributes(row + "\\elsewhere\\escaped.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes(row + "\\elsewhere\\client-data\\sub"), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(InstallNames, TwoSpellingsOfOneFileEndWithTheLaterEntry) {
  // Before: a second install by ranges kept A.TXT (it matched the file) and fetched a.txt,
  // leaving the earlier entry's content.
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route);
    const std::string game_dir = base_ / route;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      ASSERT_EQ(install(route, "spellings.zip", game_dir), "ok");
      EXPECT_EQ(read(game_dir + "\\a.txt"), "second");
    }
  }
}

TEST_F(InstallNames, StagingFolderIsComparedAsWindowsComparesNames) {
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route);
    const std::string game_dir = base_ / route;
    ASSERT_EQ(install(route, "staging.zip", game_dir), "ok");
    EXPECT_EQ(read(game_dir + "\\readme.txt"), "readme");
    EXPECT_EQ(attributes(game_dir + "\\.tarnovek-staging"), INVALID_FILE_ATTRIBUTES);
  }

  // Before: only ASCII letter case and trailing dots were ignored, so the folder's short name
  // and a stream suffix reached it ("<short>/new/3" replaces a checked staged file).
  const std::string game_dir = base_ / "short";
  ASSERT_TRUE(platform::create_folders(game_dir));
  StagingFolder staging(game_dir);
  ASSERT_TRUE(staging.create());
  wchar_t short_path[MAX_PATH] = {};
  ASSERT_NE(GetShortPathNameW(platform::to_wide(staging.path()).c_str(), short_path, MAX_PATH), 0u);
  const std::string short_name =
      platform::to_utf8(std::filesystem::path(short_path).filename().wstring());
  ASSERT_NE(short_name, ".tarnovek-staging");
  struct Row {
    std::string entry;
    bool lands;
  };
  const Row rows[] = {
      {short_name + "/new/3", false},
      {"./" + short_name + "/x.txt", false},
      {".tarnovek-staging::$INDEX_ALLOCATION/x.txt", false},
      {".TARNOVEK-STAGING:stream", false},
      {".tarnovek-staging. . /x.txt", false},
      {"d/../.Tarnovek-Staging/x.txt", false},
      {".tarnovek-staging-not/x.txt", true},
      {"x" + short_name + "/x.txt", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(landing_name(row.entry, staging).has_value(), row.lands);
  }
  EXPECT_TRUE(staging.remove());
}

TEST_F(InstallNames, AFolderLinkedToAnotherFileSystemIsInstalled) {
  // Before: every install failed with the system's text for a move to another drive, since
  // the swap renamed the staged files into the linked folder.
  const std::string other = "Z:\\dev\\shm\\tarnovek-wt-" + std::to_string(GetCurrentProcessId());
  if (!platform::create_folders(other)) GTEST_SKIP() << "no /dev/shm here";
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route);
    const std::string data = other + "\\" + route;
    const std::string game_dir = base_ / route;
    ASSERT_TRUE(platform::create_folders(data));
    ASSERT_TRUE(platform::create_folders(game_dir));
    ASSERT_TRUE(platform::write_whole_file(data + "\\x.txt", "old x"));
    ASSERT_TRUE(platform::write_whole_file(data + "\\mine.txt", "the player's"));
    if (!make_folder_link(
            game_dir, "data",
            "/dev/shm/tarnovek-wt-" + std::to_string(GetCurrentProcessId()) + "/" + route)) {
      GTEST_SKIP() << "this system made no folder link";
    }
    EXPECT_EQ(install(route, "data.zip", game_dir), "ok");
    EXPECT_EQ(read(game_dir + "\\a.txt"), "new a");
    EXPECT_EQ(read(data + "\\x.txt"), "new x");
    EXPECT_EQ(read(data + "\\new\\added.txt"), "added");
    EXPECT_EQ(read(data + "\\mine.txt"), "the player's");
    EXPECT_EQ(read(game_dir + "\\version.txt"), "2.0");
  }
  // Nothing else is left in the linked folder, on either path.
  for (const char* route : kRoutes) {
    WIN32_FIND_DATAW found{};
    std::vector<std::string> names;
    HANDLE search = FindFirstFileW(platform::to_wide(other + "\\" + route + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
      const std::string name = platform::to_utf8(found.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mine.txt", "new", "x.txt"})) << route;
  }
  (void)run_unix_tool(L"Z:\\bin\\rm",
                      L"rm -rf /dev/shm/tarnovek-wt-" + std::to_wstring(GetCurrentProcessId()),
                      base_.path());
}

TEST_F(InstallNames, StagingFolderThatIsALinkIsRemovedAsALink) {
  // Before: the next install cleared the staging folder through the link, deleting what its
  // target held, read-only files included.
  const std::string game_dir = base_ / "game";
  const std::string target = base_ / "target";
  ASSERT_TRUE(platform::create_folders(game_dir));
  ASSERT_TRUE(platform::create_folders(target + "\\inner"));
  ASSERT_TRUE(platform::write_whole_file(target + "\\kept.txt", "kept"));
  ASSERT_TRUE(platform::write_whole_file(target + "\\inner\\locked.txt", "locked"));
  ASSERT_TRUE(SetFileAttributesW(platform::to_wide(target + "\\inner\\locked.txt").c_str(),
                                 FILE_ATTRIBUTE_READONLY));
  if (!make_folder_link(game_dir, ".tarnovek-staging", "../target")) {
    GTEST_SKIP() << "this system made no folder link";
  }
  const std::string reply = install("files", "spellings.zip", game_dir);
  // Windows removes a junction as a folder; Wine 8 cannot remove a link to a folder at all and
  // the install stops with the system's text.
  EXPECT_TRUE(reply == "ok" || reply.ends_with("(os error 145)")) << reply;
  EXPECT_EQ(read(target + "\\kept.txt"), "kept");
  EXPECT_EQ(read(target + "\\inner\\locked.txt"), "locked");
  SetFileAttributesW(platform::to_wide(target + "\\inner\\locked.txt").c_str(),
                     FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace tarnovek::install
