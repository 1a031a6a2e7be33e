// The commands through the command table, on the Win32 layer.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "commands/command_table.h"
#include "launcher_config.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/wide_text_win.h"
#include "process/launch_game.h"
#include "test_support.h"

namespace tarnovek::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Stands in for the running application. A polite exit request is accepted without effect, while
// exit_now may not return, so a command that reached it would abort the whole test program.
class NoApp : public host::AppHandle {
 public:
  bool request_exit(int) override { return true; }
  [[noreturn]] void exit_now(int) override { std::abort(); }
};

// Folds two outcomes into one reply: a name the table does not handle becomes the failure "not
// handled", and a handled command's own success or failure is passed on as it is. Tests can
// therefore read the error in either case.
CommandReply call(const std::string& name, json args = json::object()) {
  NoApp app;
  auto reply = handle_command({name, std::move(args)}, app);
  if (!reply) return fail("not handled");
  return *reply;
}

TEST(Commands, DefaultGameDirAndLocalVersion) {
  auto dir = call("default_game_dir");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, wintest::test_folder() + "\\game");

  wintest::TempFolder folder;
  // The blanks and the line end around the number must not reach the answer, which is compared as
  // exactly "2.0.1".
  ASSERT_TRUE(platform::write_whole_file(folder / "version.txt", " 2.0.1 \r\n"));
  EXPECT_EQ(call("get_local_version", {{"gameDir", folder.path()}}), json("2.0.1"));
  EXPECT_EQ(call("get_local_version", {{"gameDir", folder.path() + "\\"}}), json("2.0.1"));
  // The folder "none" is never created, so a missing version file answers "0.0.0" and not a
  // failure.
  EXPECT_EQ(call("get_local_version", {{"gameDir", folder / "none"}}), json("0.0.0"));
}

TEST(Commands, IsRunningAndKillPid) {
  // The child has to be alive for the first is_running and kill_pid checks, or both would answer
  // false.
  auto pid = platform::start_detached({wintest::helper("recorder.exe"), {"--wait"}, ""});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(call("is_running", {{"pid", *pid}}), json(true));
  EXPECT_EQ(call("kill_pid", {{"pid", *pid}}), json(true));
  // The end of a process may show a little after kill_pid returns, so the state is polled for up
  // to ten seconds.
  EXPECT_TRUE(wintest::wait_until(
      [&] {
        return call("is_running", {{"pid", *pid}}) == json(false);
      },
      10s));
  // Killing a process that is already gone answers false as a normal reply, not as an error.
  EXPECT_EQ(call("kill_pid", {{"pid", *pid}}), json(false));
}

TEST(Commands, OpenUrlRefusesNonWebAddresses) {
  for (const char* address :
       {"file:///C:/windows/system32/notepad.exe", "C:\\windows\\system32\\notepad.exe", "notepad",
        "calc.exe", "mailto:a@b.c", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(address);
    auto reply = call("open_url", {{"url", address}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "refusing to open non-web address");
  }
}

// The game: recorder.exe signed as the expected publisher, named as the game.
class LaunchGame : public ::testing::Test {
 protected:
  // The copy always gets the same file name, so tests differ only in which program stands behind
  // it. A failed assertion here leaves only this helper; the calling test continues.
  void install(const std::string& program) {
    ASSERT_TRUE(wintest::copy_file(wintest::helper(program), game_dir_ / "tarnovek_game.exe"));
  }
  // Calls launch_game directly, past the command table, with the key and publisher from the
  // configuration.
  Result<std::uint32_t> launch(const std::string& game_dir) {
    return process::launch_game(game_dir, "tarnovek_game.exe", config::kLauncherKey,
                                config::kPublisherName);
  }
  // The blank and the ampersand in the folder name make each launch depend on correct quoting of
  // the program path.
  wintest::TempFolder game_dir_{"game dir & co"};
};

TEST_F(LaunchGame, StartsTheGameWithItsThreeItemsInTheGameDir) {
  install("signed-publisher.exe");
  // A trailing backslash gives the same executable path with one separator.
  auto pid = launch(game_dir_.path() + "\\");
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_NE(*pid, platform::current_process_id());
  auto record = wintest::wait_for_record(game_dir_.path());
  ASSERT_TRUE(record);
  const std::string exe = game_dir_ / "tarnovek_game.exe";
  // The order counts: program path, launcher key, then the process id of this test in decimal,
  // since the test is the process that launches.
  EXPECT_EQ(record->argv,
            (std::vector<std::string>{exe, "-launcherKey=" + std::string(config::kLauncherKey),
                                      "-acpid=" + std::to_string(GetCurrentProcessId())}));
  EXPECT_EQ(record->own_path, exe);
  EXPECT_EQ(record->working_folder, game_dir_.path());
}

TEST_F(LaunchGame, RefusesWhatIsNotSignedByThePublisher) {
  for (const char* program : {"recorder.exe", "tampered.exe", "signed-other.exe"}) {
    SCOPED_TRACE(program);
    install(program);
    auto pid = launch(game_dir_.path());
    ASSERT_FALSE(pid);
    EXPECT_TRUE(pid.error().starts_with("failed to start game: signature test failed: "))
        << pid.error();
  }
  // One wait after the loop covers all three programs, because each would have run in this same
  // folder. A passing test spends the full second here.
  EXPECT_FALSE(wintest::wait_for_record(game_dir_.path(), 1s)) << "nothing was started";
}

// Through the command table, which must hand the Windows signer name to the signature test.
TEST_F(LaunchGame, CommandStartsTheGameSignedByThePublisher) {
  install("signed-publisher.exe");
  auto pid = call("launch_game", {{"gameDir", game_dir_.path()}, {"exe", "tarnovek_game.exe"}});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_TRUE(pid->is_number_unsigned());
  EXPECT_TRUE(wintest::wait_for_record(game_dir_.path()));
}

// The checked file is held without write or delete sharing until it has started: between the
// signature test and the start nobody can rename another program over it, write into it or
// delete it, and the program that starts is the signed one.
TEST_F(LaunchGame, TheCheckedFileCannotBeSwappedBeforeItStarts) {
  install("signed-publisher.exe");
  // An unsigned program that leaves no record: had it run, no record would appear.
  const std::string impostor = game_dir_ / "impostor.exe";
  // The impostor lies in the same folder as the game, so the move below is a plain rename within
  // one volume and cannot fail for crossing volumes.
  ASSERT_TRUE(wintest::copy_file(wintest::helper("resource_carrier.exe"), impostor));
  // Zero means the attempt was not refused. It matches neither accepted code below, so a swap,
  // write or delete that succeeds fails the test.
  DWORD replace_error = 0;
  DWORD write_error = 0;
  DWORD delete_error = 0;
  // The last argument is called with the path of the checked file after the signature test and
  // before the start, which is the moment the three attempts must hit.
  auto pid = process::launch_game(game_dir_.path(), "tarnovek_game.exe", config::kLauncherKey,
                                  config::kPublisherName, [&](const std::string& checked) {
                                    const std::wstring target = platform::to_wide(checked);
                                    if (!MoveFileExW(platform::to_wide(impostor).c_str(),
                                                     target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                                      replace_error = GetLastError();
                                    }
                                    // This open shares everything itself, so a sharing refusal
                                    // comes from the handle already held on the file.
                                    // OPEN_EXISTING leaves the content alone if the open does
                                    // succeed.
                                    HANDLE writer = CreateFileW(
                                        target.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
                                    if (writer == INVALID_HANDLE_VALUE) {
                                      write_error = GetLastError();
                                    } else {
                                      // An open writer without delete sharing trouble of its own
                                      // must still be closed, so that it does not linger into the
                                      // start.
                                      CloseHandle(writer);
                                    }
                                    if (!DeleteFileW(target.c_str())) delete_error = GetLastError();
                                  });
  ASSERT_TRUE(pid) << pid.error();
  // Refused as in use (the words differ between systems: either of the two codes).
  for (DWORD error : {replace_error, write_error, delete_error}) {
    EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) << error;
  }
  auto record = wintest::wait_for_record(game_dir_.path());
  ASSERT_TRUE(record) << "the signed program did not start";
  EXPECT_EQ(record->own_path, game_dir_ / "tarnovek_game.exe");
}

TEST_F(LaunchGame, MissingExecutableAndFolderInItsPlace) {
  auto missing = launch(game_dir_.path());
  ASSERT_FALSE(missing);
  // With nothing installed the message is exact and names the full path, without the "failed to
  // start game: " prefix used for later failures.
  EXPECT_EQ(missing.error(), "Game executable not found: " + (game_dir_ / "tarnovek_game.exe"));

  // A folder with the game's name exists as a path, yet it must end in a start failure rather than
  // a process id.
  ASSERT_TRUE(platform::create_folders(game_dir_ / "tarnovek_game.exe"));
  auto folder = launch(game_dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("failed to start game: ")) << folder.error();
}

}  // namespace
}  // namespace tarnovek::commands
