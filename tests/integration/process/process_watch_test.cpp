#include "process/process_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/os_error.h"
#include "platform/process.h"
#include "process_test_support.h"

namespace tarnovek::process_test {
namespace {

using namespace std::chrono_literals;

// The helper started directly as our child, told to end through its stop file.
struct Child {
  explicit Child(const TempFolder& folder) : record(folder / "record") {
    ScopedEnv env("TARNOVEK_HELPER_RECORD", record);
    auto started = platform::start_detached({TARNOVEK_HELPER_PROGRAM, {}, {}});
    EXPECT_TRUE(started.has_value()) << started.error();
    pid = started.value_or(0);
    EXPECT_TRUE(wait_for_record(record, 10s).has_value());
  }
  ~Child() {
    if (running(pid)) process::kill_pid(pid);
  }
  void tell_to_end() const { write_file(record + ".stop", ""); }

  std::string record;
  std::uint32_t pid = 0;
};

bool proc_lists(std::uint32_t pid) {
  return std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(ProcessWatch, RunningChildIsSeenAndAnEndedOneIsGone) {
  TempFolder folder;
  Child child(folder);
  ASSERT_NE(child.pid, 0u);
  EXPECT_TRUE(running(child.pid));

  child.tell_to_end();
  // An ended child that nobody waits for would stay listed as a zombie forever.
  EXPECT_TRUE(eventually([&] { return !running(child.pid); }, 10s));
  EXPECT_FALSE(proc_lists(child.pid)) << "left behind as a zombie";
}

TEST(ProcessWatch, KillEndsALiveChildAtOnce) {
  TempFolder folder;
  Child child(folder);
  ASSERT_TRUE(running(child.pid));
  EXPECT_TRUE(process::kill_pid(child.pid));
  EXPECT_FALSE(running(child.pid)) << "the next watch must see it gone";
  EXPECT_FALSE(process::kill_pid(child.pid)) << "a second kill finds nothing";
}

TEST(ProcessWatch, KillEndsAProcessThatIsNotOurChild) {
  TempFolder folder;
  const std::string pid_file = folder / "pid";
  // A shell starts `sleep` and waits for it, so the sleep is the shell's child, not ours.
  auto shell = platform::start_detached(
      {"/bin/sh", {"-c", "sleep 60 & echo $! > '" + pid_file + "'; wait"}, {}});
  ASSERT_TRUE(shell.has_value()) << shell.error();
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }, 10s));
  const auto sleeper = static_cast<std::uint32_t>(std::stoul(read_file(pid_file)));

  EXPECT_TRUE(running(sleeper));
  EXPECT_TRUE(process::kill_pid(sleeper));
  EXPECT_TRUE(eventually([&] { return !running(sleeper); }, 10s));
  EXPECT_TRUE(eventually([&] { return !running(*shell); }, 10s));
}

TEST(ProcessWatch, IdsNotInTheSnapshotAreNeitherRunningNorKilled) {
  // 0 and the ids beyond the signed range would mean "our process group" and "everyone" to
  // kill(2); pid_max is one past the largest id the system hands out.
  const auto pid_max =
      static_cast<std::uint32_t>(std::stoul(read_file("/proc/sys/kernel/pid_max")));
  for (std::uint32_t pid : {0u, pid_max, 2147483648u, 4294967295u}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(running(pid));
    EXPECT_FALSE(process::kill_pid(pid));
  }
  EXPECT_TRUE(running(static_cast<std::uint32_t>(::getpid())));
}

TEST(ProcessWatch, AnUnreadableProcessListIsAnErrorNotFalse) {
  // False would make the page end the launcher while the game may still run.
  const process::ProcessList unreadable = []() -> Result<std::vector<platform::ProcessEntry>> {
    return fail(platform::os_error_text(EMFILE));
  };
  auto answer = process::is_running(static_cast<std::uint32_t>(::getpid()), unreadable);
  ASSERT_FALSE(answer.has_value()) << "answered " << *answer;
  EXPECT_EQ(answer.error(), "cannot read the process list: Too many open files (os error 24)");
}

TEST(ProcessWatch, SnapshotNamesExecutables) {
  auto snapshot = platform::process_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  const std::string own_name =
      std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).filename();
  bool found = false;
  for (const auto& entry : *snapshot) {
    if (entry.pid == static_cast<std::uint32_t>(::getpid())) {
      EXPECT_EQ(entry.name, own_name);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

class RecordingApp : public host::AppHandle {
 public:
  explicit RecordingApp(bool loop_alive) : loop_alive_(loop_alive) {}
  bool request_exit(int code) override {
    requests.push_back(code);
    return loop_alive_;
  }
  [[noreturn]] void exit_now(int code) override { std::_Exit(40 + code); }
  std::vector<int> requests;

 private:
  bool loop_alive_;
};

TEST(ExitApp, PostsAnExitRequestWithCodeZero) {
  RecordingApp app(true);
  process::exit_app(app);
  EXPECT_EQ(app.requests, std::vector<int>{0});
}

TEST(ExitAppDeathTest, EndsAtOnceWhenTheLoopIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RecordingApp app(false);
        process::exit_app(app);
      },
      ::testing::ExitedWithCode(40), "");
}

}  // namespace
}  // namespace tarnovek::process_test
