/*
 * Checks, on whole strings, how a folder and a name are joined by Windows and by POSIX rules, and
 * how a path's folder part is cut off. Each join style is called by its own name, so one build
 * checks both.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

namespace tarnovek::platform {
namespace {

struct JoinRow {
  const char* folder;
  const char* name;
  const char* joined;
};

// A separator goes in only after a non-empty folder that ends in neither slash. A name with its
// own drive or share replaces the folder, while one leading backslash keeps the folder's root:
// C:\Games\game with \root.exe gives C:\root.exe.
TEST(PathRules, WindowsJoin) {
  const JoinRow rows[] = {
      {R"(C:\Games\Launcher)", "game", R"(C:\Games\Launcher\game)"},
      {R"(C:\Games\game\)", "version.txt", R"(C:\Games\game\version.txt)"},
      {"C:/Games/game/", "version.txt", "C:/Games/game/version.txt"},
      {"", "version.txt", "version.txt"},
      {R"(C:\Games)", R"(D:\other.exe)", R"(D:\other.exe)"},
      {R"(C:\Games)", R"(\\srv\share\x.exe)", R"(\\srv\share\x.exe)"},
      {R"(C:\Games\game)", R"(\root.exe)", R"(C:\root.exe)"},
      {R"(\\srv\share\games)", R"(\root.exe)", R"(\\srv\share\root.exe)"},
      {R"(C:\Games)", R"(bin\a.dll)", R"(C:\Games\bin\a.dll)"},
  };
  for (const JoinRow& row : rows) {
    // The std::string comes first because two plain char pointers cannot be added.
    SCOPED_TRACE(std::string(row.folder) + " + " + row.name);
    EXPECT_EQ(join_windows_style(row.folder, row.name), row.joined);
  }
}

// A backslash is an ordinary character here, so a folder ending in one still gets its slash.
TEST(PathRules, PosixJoin) {
  const JoinRow rows[] = {
      {"/opt/launcher", "game", "/opt/launcher/game"},
      {"/opt/game/", "version.txt", "/opt/game/version.txt"},
      {R"(/opt/game\)", "version.txt", R"(/opt/game\version.txt)"},
      {"", "version.txt", "version.txt"},
      {"/opt/game", "/usr/bin/other", "/usr/bin/other"},
      {"/", "game", "/game"},
  };
  for (const JoinRow& row : rows) {
    SCOPED_TRACE(std::string(row.folder) + " + " + row.name);
    EXPECT_EQ(join_posix_style(row.folder, row.name), row.joined);
  }
}

TEST(PathRules, FolderPart) {
  struct Row {
    const char* path;
    // Empty when the path has no folder part: a bare name, the root itself or no text.
    std::optional<std::string> folder;
  };
  const Row rows[] = {
      {R"(C:\Games\Launcher\launcher.exe)", R"(C:\Games\Launcher)"},
      {R"(C:\launcher.exe)", R"(C:\)"},
      {"/opt/launcher/tarnovek-launcher", "/opt/launcher"},
      {"/tarnovek-launcher", "/"},
      {"launcher", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(folder_part(row.path), row.folder);
  }
}

}  // namespace
}  // namespace tarnovek::platform
