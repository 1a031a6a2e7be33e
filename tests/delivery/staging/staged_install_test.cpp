// The staged install: entries are unpacked into a staging folder inside the game directory and
// swapped in only when all of them were checked. Whatever fails, while unpacking or while
// moving, the game directory must end byte for byte as it was (version file included) with no
// staging folder left; a staging folder left by a killed launcher is cleared by the next
// install; progress comes as unpacking, then moving; a pause stops the unpack.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/download_and_install.h"
#include "install_fixture.h"
#include "tree_snapshot.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kStaging = ".tarnovek-staging";

// Records every report; asks to pause once `pause_after_bytes` bytes were unpacked.
class RecordingObserver final : public InstallObserver {
 public:
  explicit RecordingObserver(std::uint64_t pause_after_bytes = UINT64_MAX)
      : pause_after_bytes_(pause_after_bytes) {}
  void report(const InstallProgress& progress) override { reports.push_back(progress); }
  bool stop_requested() const override {
    return !reports.empty() && reports.back().phase == InstallPhase::unpacking &&
           reports.back().bytes_done >= pause_after_bytes_;
  }
  std::vector<InstallProgress> reports;

 private:
  std::uint64_t pause_after_bytes_;
};

class StagedInstall : public testing::InstallFixture {
 protected:
  // Version 1.0 of a client, with a file the archives do not name.
  void old_client(const fs::path& game_dir) {
    fs::create_directories(game_dir / "bin");
    fs::create_directories(game_dir / "data" / "maps");
    write_file(game_dir / "a.txt", "old a");
    write_file(game_dir / "bin" / "engine.dll", "old engine");
    write_file(game_dir / "data" / "maps" / "a.bin", "old map");
    write_file(game_dir / "keep.txt", "not in the archive");
    write_file(game_dir / "version.txt", "1.0");
  }

  // Entries that replace files, add files and add folders before the one that fails.
  std::vector<std::pair<std::string, std::string>> new_client_then(
      std::vector<std::pair<std::string, std::string>> last) {
    std::vector<std::pair<std::string, std::string>> entries = {
        {"a.txt", "new a"},
        {"bin/engine.dll", std::string(300'000, 'e')},  // more than one copy buffer
        {"new/deep/added.txt", "added"},
        {"added.txt", "added"},
        {"data/maps/a.bin", "new map"},
    };
    entries.insert(entries.end(), last.begin(), last.end());
    return entries;
  }

  // Installs in a child that runs as the user nobody when the test runs as root, so that file
  // modes apply. "ok" or the failure text.
  std::string install_unprivileged(const std::string& archive, const fs::path& game_dir) {
    const std::string url = server_->url("/files/" + archive);
    return testing::run_unprivileged(scratch(), [&] {
      auto done = download_and_install(url, game_dir.string(), "2.0");
      return done ? std::string("ok") : done.error();
    });
  }
};

TEST_F(StagedInstall, FailureAtAnyStepLeavesTheClientAsItWas) {
  // A CRC-32 mismatch in the last entry: found while unpacking, before anything moved.
  make_raw_zip("late-crc.zip", new_client_then({{"z-last.txt", "LAST-CONTENT"}}));
  std::string bytes = read_file(serve() / "late-crc.zip");
  bytes.replace(bytes.find("LAST-CONTENT"), 4, "last");
  write_file(serve() / "late-crc.zip", bytes);
  // The rest fail while moving, after earlier entries were already in place.
  make_raw_zip("folder-over-file.zip", new_client_then({{"keep.txt/", ""}}));
  make_raw_zip("file-over-folder.zip", new_client_then({{"data/maps", "a file"}}));
  make_raw_zip("read-only-file.zip", new_client_then({{"locked.dll", "new lock"}}));
  make_raw_zip("read-only-folder.zip", new_client_then({{"sealed/inner.txt", "new"}}));
  make_raw_zip("plain.zip", new_client_then({}));

  struct Row {
    const char* name;
    const char* archive;
    const char* reply;
    std::function<void(const fs::path&)> prepare;
  };
  const Row rows[] = {
      {"checksum of a late entry", "late-crc.zip", "Invalid checksum", nullptr},
      {"folder entry where a file is", "folder-over-file.zip", "Not a directory (os error 20)",
       nullptr},
      {"file entry where a folder is", "file-over-folder.zip", "Is a directory (os error 21)",
       nullptr},
      {"read-only file", "read-only-file.zip", "Permission denied (os error 13)",
       [](const fs::path& game_dir) {
         write_file(game_dir / "locked.dll", "old lock");
         fs::permissions(game_dir / "locked.dll", fs::perms::owner_read);
       }},
      {"read-only folder", "read-only-folder.zip", "Permission denied (os error 13)",
       [](const fs::path& game_dir) {
         fs::create_directories(game_dir / "sealed");
         write_file(game_dir / "sealed" / "inner.txt", "old");
         fs::permissions(game_dir / "sealed", fs::perms::owner_read | fs::perms::owner_exec);
       }},
      {"read-only version file, the last move", "plain.zip", "Permission denied (os error 13)",
       [](const fs::path& game_dir) {
         fs::permissions(game_dir / "version.txt", fs::perms::owner_read);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path game_dir = scratch() / "rows" / row.name / "game";
    old_client(game_dir);
    if (row.prepare) row.prepare(game_dir);
    auto before = testing::snapshot_tree(game_dir);

    EXPECT_EQ(install_unprivileged(row.archive, game_dir), row.reply);
    EXPECT_EQ(testing::tree_difference(before, testing::snapshot_tree(game_dir)), "");
    EXPECT_FALSE(fs::exists(game_dir / kStaging));
  }
}

TEST_F(StagedInstall, FailureInANewGameDirRemovesTheFoldersItMade) {
  make_raw_zip("bad.zip", {{"a.txt", "a"}, {"a.txt/", ""}});
  fs::create_directories(scratch() / "games");
  auto before = testing::snapshot_tree(scratch() / "games");
  auto done = download_and_install(server_->url("/files/bad.zip"),
                                   (scratch() / "games" / "new" / "game").string(), "2.0");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Not a directory (os error 20)");
  EXPECT_EQ(testing::tree_difference(before, testing::snapshot_tree(scratch() / "games")), "");
}

TEST_F(StagedInstall, StagingFolderOfAKilledLauncherIsClearedByTheNextInstall) {
  make_zip("client.zip", new_client_then({}));
  old_client(game());
  // What a launcher killed during its swap leaves: staged and kept files, a read-only one, and
  // a link to a file outside, which must be removed as a link and its target left alone.
  const fs::path left = game() / kStaging;
  fs::create_directories(left / "new");
  fs::create_directories(left / "old" / "nested");
  write_file(left / "new" / "3", "staged");
  write_file(left / "old" / "nested" / "0", "kept");
  fs::permissions(left / "old" / "nested" / "0", fs::perms::owner_read);
  write_file(scratch() / "outside.txt", "outside");
  fs::create_symlink(scratch() / "outside.txt", left / "link");
  fs::create_directory_symlink(scratch(), left / "folder-link");

  ASSERT_EQ(install_unprivileged("client.zip", game()), "ok");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(read_file(scratch() / "outside.txt"), "outside");
  EXPECT_EQ(read_file(game() / "a.txt"), "new a");
  EXPECT_EQ(read_file(game() / "new" / "deep" / "added.txt"), "added");
  EXPECT_EQ(read_file(game() / "keep.txt"), "not in the archive");
  EXPECT_EQ(read_file(game() / "version.txt"), "2.0");
}

TEST_F(StagedInstall, ReportsUnpackingThenMovingAndPausesWhileUnpacking) {
  make_zip("client.zip", new_client_then({}));
  const std::string url = server_->url("/files/client.zip");
  old_client(game());
  auto before = testing::snapshot_tree(game());

  RecordingObserver paused(100'000);
  auto stopped = download_and_install(url, game().string(), "2.0", paused);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kInstallPausedText);
  EXPECT_EQ(testing::tree_difference(before, testing::snapshot_tree(game())), "");
  EXPECT_FALSE(fs::exists(game() / kStaging));
  for (const auto& progress : paused.reports) EXPECT_NE(progress.phase, InstallPhase::moving);

  RecordingObserver observer;
  ASSERT_TRUE(download_and_install(url, game().string(), "2.0", observer));
  std::vector<InstallProgress> unpacking, moving;
  for (const auto& progress : observer.reports) {
    if (progress.phase == InstallPhase::unpacking) {
      EXPECT_TRUE(moving.empty()) << "unpacking reported after moving began";
      unpacking.push_back(progress);
    }
    if (progress.phase == InstallPhase::moving) moving.push_back(progress);
  }
  ASSERT_FALSE(unpacking.empty());
  ASSERT_FALSE(moving.empty());
  const std::uint64_t client_bytes = 5 + 300'000 + 5 + 5 + 7;
  EXPECT_EQ(unpacking.front().entries_done, 0u);
  EXPECT_EQ(unpacking.front().bytes_done, 0u);
  EXPECT_EQ(unpacking.back().bytes_done, client_bytes);
  EXPECT_EQ(unpacking.back().bytes_total, client_bytes);
  EXPECT_EQ(unpacking.back().entries_done, unpacking.back().entries_total);
  EXPECT_GT(unpacking.size(), 2 + unpacking.back().entries_total) << "no report between buffers";
  EXPECT_EQ(moving.front().entries_done, 0u);
  EXPECT_EQ(moving.back().entries_done, moving.back().entries_total);
  EXPECT_EQ(read_file(game() / "bin" / "engine.dll"), std::string(300'000, 'e'));
}

}  // namespace
}  // namespace tarnovek::install
