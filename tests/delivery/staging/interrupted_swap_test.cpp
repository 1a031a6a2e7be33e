// A launcher killed while it swaps a new client in: the next install, before anything else,
// puts the old client back from the swap's journal (offline too), or goes on to the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/download_and_install.h"
#include "install_fixture.h"
#include "text/record_text.h"
#include "tree_snapshot.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ends its own process once the swap has moved `kill_after` files into place.
class KillDuringSwap final : public InstallObserver {
 public:
  explicit KillDuringSwap(std::uint64_t kill_after) : kill_after_(kill_after) {}
  void report(const InstallProgress& progress) override {
    if (progress.phase == InstallPhase::moving && progress.entries_done == kill_after_) {
      ::raise(SIGKILL);
    }
  }
  bool stop_requested() const override { return false; }

 private:
  std::uint64_t kill_after_;
};

class InterruptedSwap : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    server_ = std::make_unique<testing::TestServer>(serve(), scratch() / "log", std::nullopt,
                                                    TARNOVEK_RESUME_SERVER_SCRIPT);
  }

  // Six files in data/ that differ between the two clients; the old one has a file of its own,
  // the new one a file in a folder of its own.
  void make_client(char fill) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 6; ++i) {
      files.emplace_back("data/file" + std::to_string(i) + ".bin",
                         std::string(20'000 + 1000 * static_cast<std::size_t>(i), fill));
    }
    files.emplace_back(fill == 'o' ? "old_only.txt" : "data/new/added.txt", "only here");
    make_zip("client.zip", files);
    expected_.clear();
    for (const auto& [name, content] : files) expected_[name] = content;
  }

  std::string install(const std::string& address, const std::string& version,
                      InstallObserver& observer) {
    DownloadOptions quick;
    quick.retry_delays.assign(2, 10ms);
    auto done = download_and_install(address, game().string(), version, observer, quick);
    return done ? "ok" : done.error();
  }

  std::unique_ptr<testing::TestServer> server_;
  std::map<std::string, std::string> expected_;
};

TEST_F(InterruptedSwap, TheNextInstallPutsTheOldClientBackOrFinishesTheNewOne) {
  // Before: the swap's record was in memory only, and the next install cleared the staging
  // folder with the replaced files in it: the files the killed swap had reached stayed new, the
  // rest old, under the old version file, and offline nothing mended it.
  const fs::path staging = game() / ".tarnovek-staging";
  for (const std::string path : {"ranges", "whole"}) {
    SCOPED_TRACE(path);
    const std::string address = server_->url("/serve/" + path + "/client.zip");
    fs::remove_all(game());
    make_client('o');
    SilentObserver silent;
    ASSERT_EQ(install(address, "1.0", silent), "ok");
    const auto before = testing::snapshot_tree(game());

    make_client('n');
    pid_t child = ::fork();
    if (child == 0) {
      KillDuringSwap killer(3);
      (void)install(address, "2.0", killer);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed during the swap";
    ASSERT_NE(testing::tree_difference(before, testing::snapshot_tree(game(), {staging})), "");

    // No server: the install fails, but first the old client is back, byte for byte.
    EXPECT_NE(install("http://127.0.0.1:9/client.zip", "2.0", silent), "ok");
    EXPECT_EQ(testing::tree_difference(before, testing::snapshot_tree(game(), {staging})), "");
    EXPECT_EQ(testing::read_file(game() / "version.txt"), "1.0");
    EXPECT_FALSE(fs::exists(staging / "swap.txt"));

    // Killed again, then online: the new client, whole.
    child = ::fork();
    if (child == 0) {
      KillDuringSwap killer(5);
      (void)install(address, "2.0", killer);
      std::_Exit(0);
    }
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(install(address, "2.0", silent), "ok");
    for (const auto& [name, content] : expected_) {
      EXPECT_EQ(testing::read_file(game() / name), content) << name;
    }
    EXPECT_EQ(testing::read_file(game() / "version.txt"), "2.0");
    EXPECT_EQ(testing::read_file(game() / "old_only.txt"), "only here");  // not in the archive
    EXPECT_FALSE(fs::exists(staging));
  }
}

TEST_F(InterruptedSwap, AFileKeptAsideButNotYetReplacedIsPutBack) {
  // Killed between the two renames of one file: the installed file in the backup folder, the
  // staged one not yet in its place. Before: the next install cleared the staging folder, and
  // the file was missing under a version file that said all was well.
  const fs::path staging = game() / ".tarnovek-staging";
  fs::create_directories(game() / "data");
  fs::create_directories(staging / "new");
  fs::create_directories(staging / "old");
  testing::write_file(game() / "version.txt", "1.0");
  testing::write_file(staging / "old" / "0", "the installed file");
  testing::write_file(staging / "new" / "4", "the new file");
  const std::string target = (game() / "data" / "a\tb%.bin").string();
  auto escaped = [](const fs::path& name) { return text::escaped_record_value(name.string()); };
  testing::write_file(staging / "swap.txt",
                      "tarnovek swap journal 1\naside\t" + escaped(target) + "\t" +
                          escaped((staging / "old" / "0").string()) + "\nmove\t" +
                          escaped((staging / "new" / "4").string()) + "\t" + escaped(target) +
                          "\nmove\t" + escaped((staging / "new" / "5").string()));

  SilentObserver silent;
  EXPECT_NE(install("http://127.0.0.1:9/client.zip", "2.0", silent), "ok");
  EXPECT_EQ(testing::read_file(target), "the installed file");
  EXPECT_EQ(testing::read_file(staging / "new" / "4"), "the new file");
  EXPECT_FALSE(fs::exists(staging / "old" / "0"));
  EXPECT_FALSE(fs::exists(staging / "swap.txt"));
}

}  // namespace
}  // namespace tarnovek::install
