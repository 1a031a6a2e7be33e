// Two launchers at once: while one installs, a second install into the same game directory, or
// one that needs the same temporary archive, is answered with a clear text and touches nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "install/download_and_install.h"
#include "install_fixture.h"
#include "tree_snapshot.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstallLock : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    server_ = std::make_unique<testing::TestServer>(serve(), scratch() / "log", std::nullopt,
                                                    TARNOVEK_RESUME_SERVER_SCRIPT);
    make_zip("client.zip",
             {{"data/big.bin", testing::noise(3'000'000, 1)}, {"readme.txt", "readme"}});
  }

  std::string install(const fs::path& game_dir) {
    auto done = download_and_install(server_->url("/serve/x/client.zip"), game_dir.string(), "2.0");
    return done ? "ok" : done.error();
  }
};

TEST_F(InstallLock, ASecondLauncherIsToldThatAnInstallIsRunning) {
  // Before: the second install cleared the first one's staging folder and emptied the
  // temporary archive it was writing.
  fs::create_directories(game());
  // The server holds the answer at 600 kB until the first launcher is killed: it is still
  // installing however long the second one takes.
  const std::string url = server_->url("/serve/hold=600000/client.zip");
  const std::string game_dir = game().string();
  pid_t first = ::fork();
  if (first == 0) {
    SilentObserver silent;
    (void)download_and_install(url, game_dir, "2.0", silent);
    std::_Exit(0);
  }
  const fs::path archive = user_temp() / kClientArchiveName;
  while (!fs::exists(archive) || fs::file_size(archive) < 500'000) {
    std::this_thread::sleep_for(20ms);
  }
  const testing::TreeSnapshot before = testing::snapshot_tree(game());

  EXPECT_EQ(install(game()), kGameDirBusyText);
  EXPECT_EQ(install(scratch() / "other-game"), kArchiveBusyText);
  EXPECT_EQ(testing::tree_difference(before, testing::snapshot_tree(game())), "");
  EXPECT_FALSE(fs::exists(scratch() / "other-game"));
  EXPECT_GE(fs::file_size(archive), 500'000u) << "the archive being written was emptied";

  // A launcher that ends, however it ends, lets go.
  testing::kill_and_reap(first);
  EXPECT_EQ(install(game()), "ok");
  EXPECT_EQ(testing::read_file(game() / "readme.txt"), "readme");
}

TEST_F(InstallLock, TwoFirstInstallsOfOneGameDirectoryDoNotBothRun) {
  // Before: the first launcher held the folder that the game directory was to be made in, then
  // made it; a second launcher then held the game directory itself, and both installs went on.
  // The server holds each answer at 600 kB until the first launcher is killed.
  for (const std::string path : {"ranges,hold=600000", "hold=600000"}) {
    SCOPED_TRACE(path);
    const fs::path game_dir = scratch() / ("first-install-" + std::to_string(path.size()));
    const std::string url = server_->url("/serve/" + path + "/client.zip");
    // Requests that arrived (each also has a line when its answer ends, perhaps later).
    auto arrived = [this] {
      return std::ranges::count_if(server_->requests(), [](const nlohmann::json& line) {
        return line.contains("if_range");
      });
    };
    const auto arrived_before = arrived();
    pid_t first = ::fork();
    if (first == 0) {
      SilentObserver silent;
      (void)download_and_install(url, game_dir.string(), "2.0", silent);
      std::_Exit(0);
    }
    // The first install is fetching once its request for the archive's bytes arrived.
    while (arrived() == arrived_before) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(install(game_dir), kGameDirBusyText);
    testing::kill_and_reap(first);
  }
}

}  // namespace
}  // namespace tarnovek::install
