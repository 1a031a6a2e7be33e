/*
 * Tests process::launch_game() against real files and real processes. The fixture copies a helper
 * program into a new game folder for each test and signs it; once launched, the helper writes its
 * arguments, working directory and process id to the file named by TARNOVEK_HELPER_RECORD, where
 * the test reads them. Refused launches are checked by their exact message, and in the table of
 * failures also by the absence of that file. Ids in started_ are killed by TearDown(), so a test
 * that calls launch_game() directly has to add the id itself.
 */
#include "process/launch_game.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/process.h"
#include "process/process_watch.h"
#include "process_test_support.h"

namespace tarnovek::process_test {
namespace {

using namespace std::chrono_literals;

// Handed to the game unchanged; the first test expects it back after "-launcherKey=".
constexpr const char* kLauncherKey = "Tq7vR2mKx9pL4s-Wd8Zf3NbH";
constexpr const char* kGameExe = "tarnovek_game.exe";

// A game directory (with a space in its name) holding the helper program signed by the
// publisher's key, and a second key that is not the publisher's.
class LaunchGame : public ::testing::Test {
 public:
  // The keys are made once for the suite and shared by its tests; teardown deletes the folder
  // last, after the keys made in it.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    publisher_ = new SigningKey(make_key(*folder_, "publisher"));
    stranger_ = new SigningKey(make_key(*folder_, "stranger"));
  }
  static void TearDownTestSuite() {
    delete stranger_;
    delete publisher_;
    delete folder_;
  }

  void SetUp() override {
    // counter_ is not reset between tests, so no two tests share a game folder and no two calls of
    // launch_and_record() share a record file.
    game_dir_ = *folder_ / ("game dir " + std::to_string(++counter_));
    std::filesystem::create_directories(game_dir_);
    install(kGameExe);
  }

  void TearDown() override {
    for (unsigned pid : started_) process::kill_pid(pid);
  }

  // Copies the helper in as `name` and signs it with `key` (the publisher's by default).
  std::string install(const std::string& name, const SigningKey* key = nullptr,
                      bool legacy = false) {
    const std::string path = game_dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    copy_file(TARNOVEK_HELPER_PROGRAM, path);
    // kUnsigned is recognised by its address, not its contents: null means the publisher's key,
    // &kUnsigned means no signature. Signing comes after the copy because the signature covers the
    // file's bytes.
    if (key != &kUnsigned) sign(key != nullptr ? *key : *publisher_, path, legacy);
    return path;
  }

  Result<std::uint32_t> launch(const std::string& dir, const std::string& exe) {
    auto pid = process::launch_game(dir, exe, kLauncherKey, publisher_->public_key);
    if (pid) started_.push_back(*pid);
    return pid;
  }

  // Launches with a fresh record file and answers what the started program saw.
  HelperRecord launch_and_record(const std::string& dir, const std::string& exe,
                                 std::uint32_t* pid_out = nullptr) {
    const std::string record = *folder_ / ("record-" + std::to_string(++counter_));
    // The child gets its environment when it starts, so the variable must be set before launch().
    ScopedEnv env("TARNOVEK_HELPER_RECORD", record);
    auto pid = launch(dir, exe);
    EXPECT_TRUE(pid.has_value()) << pid.error();
    // A failed launch or a missing record gives an empty HelperRecord, so callers that index argv
    // test it for empty first.
    if (!pid) return {};
    if (pid_out != nullptr) *pid_out = *pid;
    auto seen = wait_for_record(record, 10s);
    EXPECT_TRUE(seen.has_value()) << "the started program wrote no record";
    return seen.value_or(HelperRecord{});
  }

  static inline TempFolder* folder_ = nullptr;
  static inline SigningKey* publisher_ = nullptr;
  static inline SigningKey* stranger_ = nullptr;
  static inline int counter_ = 0;
  static inline const SigningKey kUnsigned{};
  std::string game_dir_;
  std::vector<std::uint32_t> started_;
};

TEST_F(LaunchGame, StartsTheGameWithExactlyThreeArgumentsInTheGameDirectory) {
  // The test process plays the launcher, so the game must be given this process's id.
  const std::string acpid = "-acpid=" + std::to_string(::getpid());
  const std::string expected_path = game_dir_ + "/" + kGameExe;
  // 0 means not launched yet: the first pass fills first, the second pass fills second.
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  // A trailing separator gives the same path, with one "/" before the name.
  for (const std::string& dir : {game_dir_, game_dir_ + "/"}) {
    SCOPED_TRACE(dir);
    std::uint32_t pid = 0;
    HelperRecord seen = launch_and_record(dir, kGameExe, &pid);
    EXPECT_EQ(seen.argv, (std::vector<std::string>{
                             expected_path, std::string("-launcherKey=") + kLauncherKey, acpid}));
    // The system reports a working directory with symbolic links resolved, so the expected path is
    // made canonical too.
    EXPECT_EQ(seen.working_directory, std::filesystem::canonical(game_dir_).string());
    EXPECT_EQ(seen.pid, pid) << "the reply is the game's id";
    (first == 0 ? first : second) = pid;
  }
  EXPECT_NE(first, second);
  // Both still run here: the second launch neither replaces nor ends the first.
  EXPECT_TRUE(running(first));
  EXPECT_TRUE(running(second));
}

TEST_F(LaunchGame, WorkingDirectoryIsTheGameDirectoryEvenWhenTheExeHasAFolder) {
  install("bin/game.exe");
  HelperRecord seen = launch_and_record(game_dir_, "bin/game.exe");
  ASSERT_FALSE(seen.argv.empty());
  EXPECT_EQ(seen.argv[0], game_dir_ + "/bin/game.exe");
  // The bin folder shows up in argv[0] only; the program must not be started inside it.
  EXPECT_EQ(seen.working_directory, std::filesystem::canonical(game_dir_).string());
}

TEST_F(LaunchGame, RelativeGameDirectoryIsTakenFromTheLaunchersDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(game_dir_).parent_path());
  const std::string relative = std::filesystem::path(game_dir_).filename().string();
  HelperRecord seen = launch_and_record(relative, kGameExe);
  // Restored before the assertions: a failing ASSERT returns at once and would leave later tests
  // in the wrong folder.
  std::filesystem::current_path(before);
  ASSERT_FALSE(seen.argv.empty());
  // argv[0] keeps the relative form, although the child's own working directory is already the
  // game folder.
  EXPECT_EQ(seen.argv[0], relative + "/" + kGameExe);
  EXPECT_EQ(seen.working_directory, std::filesystem::canonical(game_dir_).string());
}

TEST_F(LaunchGame, BothSignatureFormsAreAccepted) {
  // install() passes legacy on to sign(), so each pass uses one signature form; three arguments in
  // the record show that the helper ran.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "plain" : "prehashed");
    const std::string name = legacy ? "legacy.exe" : "prehashed.exe";
    install(name, nullptr, legacy);
    EXPECT_TRUE(std::filesystem::exists(game_dir_ + "/" + name + ".minisig"));
    HelperRecord seen = launch_and_record(game_dir_, name);
    EXPECT_EQ(seen.argv.size(), 3u);
  }
}

// Files unpacked from the client archive carry no execute permission: a signed game still
// starts, and only after its signature test passed does it become runnable.
TEST_F(LaunchGame, UnpackedGameWithoutExecutePermissionStartsOnceSigned) {
  const std::string signed_game = install("unpacked.exe");
  const std::string unsigned_game = install("unpacked-unsigned.exe", &kUnsigned);
  for (const std::string& path : {signed_game, unsigned_game}) {
    // The whole mode is replaced: both files become 0644, with no execute bit.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
  HelperRecord seen = launch_and_record(game_dir_, "unpacked.exe");
  EXPECT_EQ(seen.argv.size(), 3u);
  // 0644 has become 0755: the launch added execute for owner, group and others.
  EXPECT_EQ(std::filesystem::status(signed_game).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);

  // The refused file must keep 0644, which shows that no execute bit is given before the signature
  // has passed.
  EXPECT_FALSE(launch(game_dir_, "unpacked-unsigned.exe"));
  EXPECT_EQ(std::filesystem::status(unsigned_game).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST_F(LaunchGame, FailuresStartNothing) {
  // Each row prepares one bad executable; the reply must match exactly or by its start.
  struct Row {
    const char* name;
    std::function<void(LaunchGame&, const std::string& path)> prepare;
    std::string expected;
    bool prefix_only;
  };
  // Called after install() has signed the file, this leaves a well-formed signature that belongs
  // to other bytes.
  const auto append = [](const std::string& path, const std::string& text) {
    write_file(path, read_file(path) + text);
  };
  const std::vector<Row> rows = {
      {"missing.exe", [](LaunchGame&, const std::string&) {},
       "Game executable not found: " + game_dir_ + "/missing.exe", false},
      {"folder.exe",
       [](LaunchGame&, const std::string& path) { std::filesystem::create_directory(path); },
       "failed to start game: signature test failed: not a regular file", false},
      {"unsigned.exe",
       [](LaunchGame& t, const std::string&) { t.install("unsigned.exe", &kUnsigned); },
       "failed to start game: signature test failed: no readable signature file: No such file "
       "or directory (os error 2)",
       false},
      {"stranger.exe",
       [](LaunchGame& t, const std::string&) { t.install("stranger.exe", stranger_); },
       "failed to start game: signature test failed: signed with another key", false},
      {"changed.exe",
       [&](LaunchGame& t, const std::string& path) {
         t.install("changed.exe");
         append(path, "x");
       },
       "failed to start game: signature test failed: the signature does not match the file", false},
      {"changed-legacy.exe",
       [&](LaunchGame& t, const std::string& path) {
         t.install("changed-legacy.exe", nullptr, true);
         append(path, "x");
       },
       "failed to start game: signature test failed: the signature does not match the file", false},
      {"comment.exe",
       [](LaunchGame& t, const std::string& path) {
         t.install("comment.exe");
         std::string sig = read_file(path + ".minisig");
         // The leading newline matters: the first line's "untrusted comment: " contains "trusted
         // comment: " too, and without the newline find() would stop there.
         const std::string marker = "\ntrusted comment: ";
         // Only the comment changes. The program and its own signature still match, so the refusal
         // has to come from the signature over the comment.
         sig.insert(sig.find(marker) + marker.size(), "forged ");
         write_file(path + ".minisig", sig);
       },
       "failed to start game: signature test failed: the trusted comment's signature does not "
       "match",
       false},
      {"garbage.exe",
       [](LaunchGame& t, const std::string& path) {
         t.install("garbage.exe", &kUnsigned);
         write_file(path + ".minisig", "untrusted comment: x\nnot base64\n");
       },
       "failed to start game: signature test failed: malformed signature file", false},
      {"not-a-program.exe",
       [](LaunchGame& t, const std::string& path) {
         t.install("not-a-program.exe", &kUnsigned);
         // The content is replaced before signing, so the signature passes and the error comes
         // from the system: a file with no known executable header gives ENOEXEC, which is 8 on
         // Linux.
         write_file(path, "signed, but no program\n");
         sign(*publisher_, path, false);
       },
       "failed to start game: Exec format error (os error 8)", false},
  };
  for (const Row& row : rows) {
    for (const std::string& dir : {game_dir_, game_dir_ + "/"}) {
      SCOPED_TRACE(std::string(row.name) + " in " + dir);
      const std::string path = game_dir_ + "/" + row.name;
      // Prepared in the first pass only. The second meets the same file through a trailing "/" and
      // must get the same message, with no doubled slash in the path.
      if (dir == game_dir_) row.prepare(*this, path);
      const std::string record = *folder_ / (std::string("failed-") + row.name);
      ScopedEnv env("TARNOVEK_HELPER_RECORD", record);
      auto pid = launch(dir, row.name);
      // *pid is read only when the assertion fails, which is when there is an id.
      ASSERT_FALSE(pid.has_value()) << "started " << *pid;
      EXPECT_EQ(pid.error(), row.expected);
      // A program started by mistake needs a moment to write its record; checking at once could
      // miss it.
      std::this_thread::sleep_for(50ms);
      EXPECT_FALSE(std::filesystem::exists(record)) << "a program was started";
    }
  }
}

// The file is checked and started through one descriptor: a program renamed over the checked
// one between the signature test and the start (as anyone who may write the game directory
// could) is not what runs.
TEST_F(LaunchGame, AProgramSwappedInAfterTheCheckIsNotWhatStarts) {
  const std::string marker = *folder_ / "impostor-ran";
  const std::string impostor = *folder_ / "impostor";
  // The impostor leaves a marker file if it ever runs. It is made executable below, so a missing
  // permission cannot be what stops it.
  write_file(impostor, "#!/bin/sh\ntouch '" + marker + "'\n");
  std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);
  const std::string path = game_dir_ + "/" + kGameExe;
  const std::string record = *folder_ / "record-swapped";
  ScopedEnv env("TARNOVEK_HELPER_RECORD", record);

  bool swapped = false;
  // The last argument is called with the path between the check and the start. The rename replaces
  // only the name: a descriptor opened earlier still refers to the checked file. Both paths lie
  // under folder_, since rename() does not cross file systems.
  auto pid = process::launch_game(game_dir_, kGameExe, kLauncherKey, publisher_->public_key,
                                  [&](const std::string& checked) {
                                    std::filesystem::rename(impostor, checked);
                                    swapped = true;
                                  });
  ASSERT_TRUE(pid.has_value()) << pid.error();
  started_.push_back(*pid);
  // Without this the test would also pass if the callback never ran.
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(read_file(path).starts_with("#!/bin/sh")) << "the path now holds the impostor";
  auto seen = wait_for_record(record, 10s);
  ASSERT_TRUE(seen.has_value()) << "the checked program did not start";
  // The impostor writes no record, so a record with the returned id shows that the checked helper
  // is what runs.
  EXPECT_EQ(seen->pid, *pid);
  EXPECT_EQ(seen->argv.size(), 3u);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the impostor ran";
}

TEST_F(LaunchGame, AnotherPublisherKeyRejectsTheGame) {
  // The game is the one SetUp() signed with the publisher's key; only the expected key differs.
  auto pid = process::launch_game(game_dir_, kGameExe, kLauncherKey, stranger_->public_key);
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), "failed to start game: signature test failed: signed with another key");

  auto malformed = process::launch_game(game_dir_, kGameExe, kLauncherKey, "RWnotakey");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error(),
            "failed to start game: signature test failed: the expected public key is malformed");
  // A list with a malformed key is refused whole, even beside the signer's key.
  auto listed = process::launch_game(game_dir_, kGameExe, kLauncherKey,
                                     publisher_->public_key + " RWnotakey");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(),
            "failed to start game: signature test failed: the expected public key is malformed");
}

// A launcher that trusts several publisher keys (during a change of keys) starts a game signed
// by any of them, the second of the list too.
TEST_F(LaunchGame, AGameSignedByTheSecondListedKeyStarts) {
  const std::string record = *folder_ / "record-second-key";
  ScopedEnv env("TARNOVEK_HELPER_RECORD", record);
  // The keys are separated by a space. The first does not match, so the search has to go on to the
  // second.
  auto pid = process::launch_game(game_dir_, kGameExe, kLauncherKey,
                                  stranger_->public_key + " " + publisher_->public_key);
  ASSERT_TRUE(pid.has_value()) << pid.error();
  started_.push_back(*pid);
  EXPECT_TRUE(wait_for_record(record, 10s).has_value());
}

}  // namespace
}  // namespace tarnovek::process_test
