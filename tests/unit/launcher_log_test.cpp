// The launcher's log for support in a folder of its own: what a line holds and never holds, and
// the bound with one older file kept.
#include "commands/launcher_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher_config.h"

namespace tarnovek::commands {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty text, so a missing log shows up as a failed
// comparison in the caller.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a new folder named after a clock reading and removes it with its content
// afterwards, so the log files found there come from that test alone.
class LauncherLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("tarnovek-log-test-" + std::to_string(stamp));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

// The cut runs from the first `?` or `#` to the end of the address only, so a closing bracket,
// parenthesis or quote after it survives. Text without an address keeps its question mark, and
// every occurrence of the key is replaced.
TEST(LogSafeText, AddressesLoseQueryAndFragmentAndTheLauncherKeyIsNeverWritten) {
  const std::string key(config::kLauncherKey);
  const struct {
    std::string in;
    std::string out;
  } rows[] = {
      {"download failed: HTTP 404 Not Found for url (https://cdn.example/c/a.zip?token=s3cret)",
       "download failed: HTTP 404 Not Found for url (https://cdn.example/c/a.zip)"},
      {"http://h/a#frag and https://h/b?x=1&y=2 then ftp://h/c",
       "http://h/a and https://h/b then ftp://h/c"},
      {"\"https://h/p?q\" [https://h/q?r]", "\"https://h/p\" [https://h/q]"},
      {"no address here?token=1", "no address here?token=1"},
      {"key " + key + " twice " + key, "key [launcher key] twice [launcher key]"},
  };
  for (const auto& row : rows) EXPECT_EQ(log_safe_text(row.in), row.out) << row.in;
}

// Three calls must give exactly three lines, although one of the error texts holds a line break
// itself.
TEST_F(LauncherLogFile, StartAndFailuresAreOneLineEachWithoutSecrets) {
  LauncherLog log(folder_.string());
  log.started();
  // The same query string is in the error text and in the `url` argument, so both ways into the
  // log are covered.
  log.command_failed(
      {"download_and_install", nlohmann::json{{"url", "https://play.example/files/c.zip?sig=abc#x"},
                                              {"gameDir", "/games/t"}}},
      "download failed: HTTP 403 Forbidden for url "
      "(https://play.example/files/c.zip?sig=abc)\nsecond line");
  // A payload of bytes has no `url` member, so its line ends with the error text.
  log.command_failed({"is_running", std::vector<std::uint8_t>{1, 2}}, "wrong arguments");

  const std::string text = read_all(folder_ / "launcher.log");
  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Asserted because the checks below index the first three lines.
  ASSERT_EQ(got.size(), 3u) << text;
  for (const std::string& line : got) {
    // 2026-12-18T09:51:30Z and a blank
    ASSERT_GT(line.size(), 21u);
    // The time stamp takes 20 characters, with `Z` at index 19, and a blank follows at index 20;
    // the message therefore starts at index 21, which the `substr(21)` calls below rely on.
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], 'T');
    EXPECT_EQ(line.substr(19, 2), "Z ");
  }
  // The tail from ", publisher key id" on is copied from the line itself, so the id's value is not
  // compared here.
  EXPECT_EQ(got[0].substr(21), "started: " + std::string(config::kProductName) + " " +
                                   std::string(config::kLauncherVersion) + ", server " +
                                   std::string(config::kServerBase) + ", publisher name \"" +
                                   std::string(config::kPublisherName) + "\"" +
                                   got[0].substr(got[0].find(", publisher key id")));
  EXPECT_NE(got[0].find(", publisher key id "), std::string::npos);
  // The line break has become a blank, the query is gone in both places, and of the arguments only
  // the address is added, not `gameDir`.
  EXPECT_EQ(
      got[1].substr(21),
      "download_and_install failed: download failed: HTTP 403 Forbidden for url "
      "(https://play.example/files/c.zip) second line [url https://play.example/files/c.zip]");
  EXPECT_EQ(got[2].substr(21), "is_running failed: wrong arguments");
  EXPECT_EQ(text.find(config::kLauncherKey), std::string::npos);
  EXPECT_EQ(text.find("sig=abc"), std::string::npos);
}

// Each line takes 58 or 59 bytes: 21 for stamp and blank, 6 or 7 for "line N", 30 dots and the
// newline. Six or so fit into 400 bytes, so 40 lines force several changes of file.
TEST_F(LauncherLogFile, PastTheBoundTheFileBecomesTheOneBeforeAndOnlyOneIsKept) {
  constexpr std::uint64_t kBound = 400;
  LauncherLog log(folder_.string(), kBound);
  for (int i = 0; i < 40; ++i) log.write("line " + std::to_string(i) + std::string(30, '.'));
  const std::string now = read_all(folder_ / "launcher.log");
  const std::string before = read_all(folder_ / "launcher.log.1");
  EXPECT_LE(now.size(), kBound);
  EXPECT_LE(before.size(), kBound);
  // An older file more than half full shows that it was moved away because of the bound and not
  // after every line.
  EXPECT_GT(before.size(), kBound / 2);
  // The dot after the number keeps a search for one line from matching a longer number.
  EXPECT_NE(now.find("line 39."), std::string::npos);
  EXPECT_EQ(before.find("line 39."), std::string::npos);
  // The newest line of the older file comes right before the oldest of the current one.
  const std::size_t last = before.rfind("line ", before.size() - 2);
  // `stoi` stops at the first dot, which leaves the number alone.
  const int last_before = std::stoi(before.substr(last + 5));
  // Index 21 is right behind the first stamp, so the next number opens the current file and no
  // line was lost in between.
  EXPECT_EQ(now.find("line " + std::to_string(last_before + 1) + "."), 21u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"launcher.log", "launcher.log.1"}));
}

}  // namespace
}  // namespace tarnovek::commands
