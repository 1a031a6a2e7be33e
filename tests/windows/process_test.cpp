// Process snapshot, the forced end through the task-kill tool, and the commands on top.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/wide_text_win.h"
#include "process/process_watch.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

using namespace std::chrono_literals;

bool in_snapshot(std::uint32_t pid) {
  auto entries = process_snapshot();
  return entries && std::ranges::any_of(*entries, [&](const auto& e) { return e.pid == pid; });
}

// is_running's answer; a process list that cannot be read fails the test.
bool running(std::uint32_t pid) {
  auto answer = process::is_running(pid);
  EXPECT_TRUE(answer) << answer.error();
  return answer.value_or(false);
}

// A recorder that only waits; ended by the test (or after a minute by itself).
std::uint32_t start_waiting_process() {
  auto pid = start_detached({wintest::helper("recorder.exe"), {"--wait"}, ""});
  EXPECT_TRUE(pid) << pid.error();
  return pid.value_or(0);
}

TEST(ProcessSnapshot, ListsThisProcessByItsFileName) {
  auto entries = process_snapshot();
  ASSERT_TRUE(entries) << entries.error();
  auto self =
      std::ranges::find_if(*entries, [](const auto& e) { return e.pid == current_process_id(); });
  ASSERT_NE(self, entries->end());
  EXPECT_EQ(self->name, "windows_tests.exe");
  EXPECT_EQ(current_process_id(), GetCurrentProcessId());
}

TEST(ForceEnd, EndsARunningProcessThroughTheTool) {
  const std::uint32_t pid = start_waiting_process();
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(running(pid));
  EXPECT_TRUE(process::kill_pid(pid));
  EXPECT_TRUE(wintest::wait_until([&] { return !running(pid); }, 10s));
}

TEST(ForceEnd, UnknownIdAnswersFalse) {
  // Ids are multiples of four; this one is not in use.
  const std::uint32_t unused = 0xFFFFFFF0u;
  ASSERT_FALSE(in_snapshot(unused));
  EXPECT_FALSE(force_end_process(unused)) << "the tool reports failure";
  EXPECT_FALSE(process::kill_pid(unused));
  EXPECT_FALSE(running(unused));
}

TEST(ForceEnd, ToolOfTheSameNameBesideTheLauncherNeverRuns) {
  // The system's search for a bare program name starts in the program's own folder.
  const std::string impostor = wintest::helper("taskkill.exe");
  ASSERT_TRUE(wintest::copy_file(wintest::helper("recorder.exe"), impostor));
  wintest::TempFolder cwd;
  std::vector<wchar_t> previous(32768);
  GetCurrentDirectoryW(static_cast<DWORD>(previous.size()), previous.data());
  ASSERT_TRUE(SetCurrentDirectoryW(to_wide(cwd.path()).c_str()));

  const std::uint32_t pid = start_waiting_process();
  const bool ended = force_end_process(pid);

  SetCurrentDirectoryW(previous.data());
  DeleteFileW(to_wide(impostor).c_str());
  EXPECT_TRUE(ended);
  // The impostor would have left its record in the working folder.
  EXPECT_FALSE(wintest::wait_for_record(cwd.path(), 500ms));
  EXPECT_TRUE(wintest::wait_until([&] { return !in_snapshot(pid); }, 10s));
}

TEST(IsRunning, FollowsAProcessUntilItEnds) {
  wintest::TempFolder folder;
  auto pid = start_detached({wintest::helper("recorder.exe"), {"x"}, folder.path()});
  ASSERT_TRUE(pid) << pid.error();
  // The recorder ends by itself once it has written its record.
  ASSERT_TRUE(wintest::wait_for_record(folder.path()));
  EXPECT_TRUE(wintest::wait_until([&] { return !running(*pid); }, 10s));
}

TEST(IsRunning, AnUnreadableProcessListIsAnErrorNotFalse) {
  // False would make the page end the launcher while the game may still run.
  const process::ProcessList unreadable = []() -> Result<std::vector<ProcessEntry>> {
    return fail(os_error_text(ERROR_NOT_ENOUGH_MEMORY));
  };
  auto answer = process::is_running(current_process_id(), unreadable);
  ASSERT_FALSE(answer) << "answered " << *answer;
  EXPECT_TRUE(answer.error().starts_with("cannot read the process list: ")) << answer.error();
  EXPECT_TRUE(answer.error().ends_with(" (os error 8)")) << answer.error();
}

TEST(StartDetached, MissingProgramGivesTheSystemsErrorText) {
  wintest::TempFolder folder;
  auto started = start_detached({folder / "missing.exe", {}, ""});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().ends_with(" (os error 2)")) << started.error();
}

}  // namespace
}  // namespace tarnovek::platform
