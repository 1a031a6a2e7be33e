// An install whose own threads cannot start, and a server that claims a central directory of a
// gigabyte. The launcher used to end (a thread refused by the system called terminate, leaving
// the staging folder) or to allocate whatever the server named; now each ends as a failure with
// its text, or on the whole-archive path, with the game directory as it was and memory flat.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "child_run.h"
#include "install/download_and_install.h"
#include "install_fixture.h"
#include "tree_snapshot.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DownloadOptions quick_retries() {
  DownloadOptions options;
  options.retry_delays.assign(5, 10ms);
  return options;
}

class WorkerFailures : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    server_ = std::make_unique<testing::TestServer>(serve(), scratch() / "resume.log", std::nullopt,
                                                    TARNOVEK_RESUME_SERVER_SCRIPT);
    const std::string big = testing::noise<std::mt19937_64>(2'000'000, 23);
    make_zip("client.zip", {{"data/big.bin", big}, {"readme.txt", "new"}, {"more.txt", "more"}});
  }

  std::string url(const std::string& options) const {
    return server_->url("/serve/" + options + "/client.zip");
  }

  // The game directory and the temporary folder, without the server's files and log.
  testing::TreeSnapshot outside_the_server() const {
    return testing::snapshot_tree(scratch(), {serve(), scratch() / "resume.log"});
  }

  // The server's log, one entry per request: {"range", "status"}.
  std::vector<nlohmann::json> answers() const {
    std::map<std::size_t, nlohmann::json> by_id;
    for (const auto& line : server_->requests()) by_id[line["id"].get<std::size_t>()].update(line);
    std::vector<nlohmann::json> merged;
    for (const auto& [id, answer] : by_id) merged.push_back(answer);
    return merged;
  }
};

// Every thread the install asks for is refused (the child runs as the user nobody with room for
// no further thread); the install answers with the system's text and puts everything back.
TEST_F(WorkerFailures, ThreadsThatCannotStartFailTheInstallInsteadOfEndingTheLauncher) {
  struct Row {
    const char* name;
    bool installed_before;
  };
  const Row rows[] = {{"first install by ranges", false}, {"repair by ranges", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(game());
    if (row.installed_before) {
      SilentObserver silent;
      ASSERT_TRUE(download_and_install(url("ranges"), game().string(), "2.0", silent));
      fs::remove(game() / "readme.txt");
      testing::write_file(game() / "more.txt", "damaged");
    }
    const testing::TreeSnapshot before = outside_the_server();
    const std::string address = url("ranges");
    const std::string game_dir = game().string();
    const std::string answer = testing::run_unprivileged(scratch(), [&] {
      const rlimit none{1, 1};
      if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("setrlimit failed");
      SilentObserver silent;
      auto done = download_and_install(address, game_dir, "3.0", silent, quick_retries());
      return done ? std::string("ok") : done.error();
    });
    EXPECT_EQ(answer, "cannot start a thread: Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(testing::tree_difference(before, outside_the_server()), "");
  }
}

// The end record of a hostile server says the directory starts a gigabyte before the end. The
// ranged install used to allocate that gigabyte before a byte came; a directory beyond what it
// holds in memory is now left to the whole-archive path, which is never asked for the claim.
TEST_F(WorkerFailures, ADirectoryClaimedByTheServerIsNotAllocated) {
  const std::string plain_url = url("ranges");
  const fs::path plain_game = scratch() / "plain-game";
  testing::ChildResult plain = testing::run_in_child([&] {
    SilentObserver silent;
    auto done = download_and_install(plain_url, plain_game.string(), "2.0", silent);
    return done ? std::string("ok") : done.error();
  });
  ASSERT_EQ(plain.answer, "ok");
  testing::write_file(scratch() / "resume.log", "");

  const std::string hostile_url = url("bigdir=1000000000");
  testing::ChildResult hostile = testing::run_in_child([&] {
    SilentObserver silent;
    auto done = download_and_install(hostile_url, game().string(), "2.0", silent, quick_retries());
    return done ? std::string("ok") : done.error();
  });
  EXPECT_TRUE(hostile.exited_cleanly);
  EXPECT_EQ(hostile.answer, "download failed: HTTP 404 Not Found");
  EXPECT_LT(hostile.peak_rss_kib, plain.peak_rss_kib + 32 * 1024)
      << "peak " << hostile.peak_rss_kib << " KiB against " << plain.peak_rss_kib
      << " KiB for a plain install";
  EXPECT_FALSE(fs::exists(game()));
  // The whole archive was asked for once; the claimed directory never.
  auto log = answers();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["range"], nullptr);
  EXPECT_EQ(log.back()["status"], 404);
  for (const auto& answer : log) EXPECT_EQ(answer["range"], nullptr) << answer.dump();
}

}  // namespace
}  // namespace tarnovek::install
