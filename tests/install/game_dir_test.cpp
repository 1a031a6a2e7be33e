#include "install/game_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "text/text_trim.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;

class VersionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarnovek-version-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& bytes) {
    std::ofstream(dir_ / "version.txt", std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(VersionFile, Contents) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string version;
  };
  const Row rows[] = {
      {"plain", "1.0.0", "1.0.0"},
      {"crlf", "1.2.3\r\n", "1.2.3"},
      {"blanks only", " \t\r\n ", ""},
      {"empty", "", ""},
      {"inner space kept", "1.0 beta", "1.0 beta"},
      {"nbsp and ideographic space",
       "\xC2\xA0"
       "2.0.1\xE3\x80\x80",
       "2.0.1"},
      {"bom kept",
       "\xEF\xBB\xBF"
       "1.0.0",
       "\xEF\xBB\xBF"
       "1.0.0"},
      {"utf16 with bom",
       std::string("\xFF\xFE"
                   "1\0.\0"
                   "0\0",
                   8),
       "0.0.0"},
      {"invalid utf8", "1.0\xC0\xAF", "0.0.0"},
      {"surrogate", "\xED\xA0\x80", "0.0.0"},
      {"non-ascii kept", "v\xC3\xA9", "v\xC3\xA9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(row.bytes);
    EXPECT_EQ(get_local_version(dir_.string()), row.version);
  }
}

TEST_F(VersionFile, UnreadablePlacesAnswerNoVersion) {
  EXPECT_EQ(get_local_version((dir_ / "missing").string()), "0.0.0");
  fs::create_directory(dir_ / "version.txt");
  EXPECT_EQ(get_local_version(dir_.string()), "0.0.0");
}

TEST_F(VersionFile, TrailingSeparatorReadsTheSameFile) {
  write("3.1");
  EXPECT_EQ(get_local_version(dir_.string() + "/"), "3.1");
}

TEST_F(VersionFile, EmptyGameDirReadsTheWorkingDirectory) {
  write("4.2\n");
  auto previous = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(get_local_version(""), "4.2");
  fs::current_path(previous);
}

TEST(DefaultGameDir, IsGameBesideTheExecutableAndCreatesNothing) {
  auto dir = default_game_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  auto expected = fs::read_symlink("/proc/self/exe").parent_path() / "game";
  EXPECT_EQ(*dir, expected.string());
}

TEST(TextTrim, AllUnicodeWhiteSpace) {
  for (unsigned c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u,
                     0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(text::is_unicode_white_space(static_cast<char32_t>(c)));
  }
  for (unsigned c : {0xFEFFu, 0x200Bu, 0x41u, 0x180Eu}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(text::is_unicode_white_space(static_cast<char32_t>(c)));
  }
  EXPECT_EQ(text::trim_unicode_white_space("\xE2\x80\x83 x y \xE2\x80\xA8"), "x y");
}

}  // namespace
}  // namespace tarnovek::install
