// Entry names and the game directory's folders on the Win32 layer, against the real HTTP server
// of the fixture: a folder linked elsewhere by the player, one file in two spellings, and the
// staging folder's name as Windows compares names (letter case, its 8.3 short name, a stream
// suffix), also when the staging folder itself is a link.
//
// Wine 8 cannot make a junction (FSCTL_SET_REPARSE_POINT is not supported) but shows a Unix
// symbolic link to a folder as one: a folder with FILE_ATTRIBUTE_REPARSE_POINT. The fixture
// that starts the server makes such links (http_fixture.sh, under http\links).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "delivery/staging/staging_folder.h"
#include "delivery/staging/staging_steps.h"
#include "install/download_and_install.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"
#include "test_support.h"
#include "zip/entry_path.h"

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

// A folder of the fixture's linked game directories, when it is a link as Wine shows a junction.
std::optional<std::string> linked(const std::string& relative, const std::string& link) {
  const std::string folder = wintest::helper("http\\links\\" + relative);
  const DWORD made = attributes(folder + "\\" + link);
  const DWORD folder_link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (made == INVALID_FILE_ATTRIBUTES || (made & folder_link) != folder_link) return std::nullopt;
  return folder;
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
    auto game = linked("linked\\" + std::string(route) + "\\game", "link");
    if (!game) GTEST_SKIP() << "the fixture made no folder link";
    const std::string& game_dir = *game;
    const std::string row = wintest::helper("http\\links\\linked\\" + std::string(route));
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
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route);
    auto game = linked("other-fs\\" + std::string(route), "data");
    if (!game) GTEST_SKIP() << "the fixture made no folder link";
    const std::string& game_dir = *game;
    const std::string data = game_dir + "\\data";
    ASSERT_TRUE(platform::write_whole_file(data + "\\x.txt", "old x"));
    ASSERT_TRUE(platform::write_whole_file(data + "\\mine.txt", "the player's"));
    EXPECT_EQ(install(route, "data.zip", game_dir), "ok");
    EXPECT_EQ(read(game_dir + "\\a.txt"), "new a");
    EXPECT_EQ(read(data + "\\x.txt"), "new x");
    EXPECT_EQ(read(data + "\\new\\added.txt"), "added");
    EXPECT_EQ(read(data + "\\mine.txt"), "the player's");
    EXPECT_EQ(read(game_dir + "\\version.txt"), "2.0");
    // Nothing else is left in the linked folder.
    WIN32_FIND_DATAW found{};
    std::vector<std::string> names;
    HANDLE search = FindFirstFileW(platform::to_wide(data + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
      const std::string name = platform::to_utf8(found.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mine.txt", "new", "x.txt"}));
  }
}

TEST_F(InstallNames, StagingFolderThatIsALinkIsRemovedAsALink) {
  // Before: the next install cleared the staging folder through the link, deleting what its
  // target held, read-only files included.
  auto game = linked("staging\\game", ".tarnovek-staging");
  if (!game) GTEST_SKIP() << "the fixture made no folder link";
  const std::string& game_dir = *game;
  const std::string target = wintest::helper("http\\links\\staging\\target");
  ASSERT_TRUE(platform::create_folders(target + "\\inner"));
  ASSERT_TRUE(platform::write_whole_file(target + "\\kept.txt", "kept"));
  ASSERT_TRUE(platform::write_whole_file(target + "\\inner\\locked.txt", "locked"));
  ASSERT_TRUE(SetFileAttributesW(platform::to_wide(target + "\\inner\\locked.txt").c_str(),
                                 FILE_ATTRIBUTE_READONLY));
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
