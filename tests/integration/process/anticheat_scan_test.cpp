/*
 * Checks the scan for forbidden tools at two levels. The table test hands find_forbidden_tools()
 * made-up process lists and compares the names it reports; the live test starts a renamed program
 * and expects anticheat_scan() to report it while it runs and no longer once it is killed.
 */
#include "process/anticheat_scan.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "process/process_watch.h"
#include "process_test_support.h"

namespace tarnovek::process_test {
namespace {

using Names = std::vector<std::string>;

TEST(ForbiddenTools, MatchByExecutableNameInAnyCaseWithOrWithoutExe) {
  struct Row {
    Names running;
    Names blocked;
  };
  const Row rows[] = {
      {{"bash", "sleep", "tarnovek_game.exe"}, {}},
      {{"CheatEngine.EXE"}, {"Cheat Engine"}},
      {{"cheatengine-x86_64"}, {"Cheat Engine"}},
      // One tool running under several names is listed once.
      {{"cheatengine-x86_64.exe", "cheatengine", "CHEATENGINE.exe"}, {"Cheat Engine"}},
      // Order of the tool table, not of the processes.
      {{"scanmem", "x32dbg.exe", "ollydbg.exe", "ArtMoney.exe"},
       {"ArtMoney", "x64dbg", "OllyDbg", "scanmem"}},
      {{"ProcessHacker.exe", "GameConqueror"}, {"Process Hacker", "GameConqueror"}},
      // Only whole names count.
      {{"cheatengine.exe.bak", "notscanmem", "x64dbg-notes", "exe", ".exe", ""}, {}},
  };
  for (const Row& row : rows) {
    std::vector<platform::ProcessEntry> processes;
    // Each name gets its own id, so three names of one tool are three processes and must still
    // give one entry.
    std::uint32_t pid = 100;
    for (const std::string& name : row.running) processes.push_back({pid++, name});
    SCOPED_TRACE(::testing::PrintToString(row.running));
    const process::ScanResult result = process::find_forbidden_tools(processes);
    EXPECT_EQ(result.blocked, row.blocked);
    EXPECT_EQ(result.ok(), row.blocked.empty());
  }
}

TEST(AnticheatScan, FindsARunningForbiddenProgram) {
  // If a listed tool already ran on this machine, the later results would prove nothing, so the
  // test stops here.
  auto clean = process::anticheat_scan();
  ASSERT_TRUE(clean.has_value()) << clean.error();
  ASSERT_TRUE(clean->ok()) << "a forbidden tool already runs here: "
                           << ::testing::PrintToString(clean->blocked);

  TempFolder folder;
  // The scan goes by the executable's name, so a copy of sleep under this name counts as the tool;
  // its 60 seconds leave time for the scan.
  const std::string tool = folder / "CheatEngine.exe";
  copy_file("/bin/sleep", tool);
  auto pid = platform::start_detached({tool, {"60"}, {}});
  ASSERT_TRUE(pid.has_value()) << pid.error();

  auto found = process::anticheat_scan();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_FALSE(found->ok());
  EXPECT_EQ(found->blocked, Names{"Cheat Engine"});

  ASSERT_TRUE(process::kill_pid(*pid));
  // There is no wait before this scan, so kill_pid() must return only once the process no longer
  // shows up in it.
  auto after = process::anticheat_scan();
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_TRUE(after->ok());
}

}  // namespace
}  // namespace tarnovek::process_test
