// The ranged install end to end against Debian's nginx (a real static host: ETag,
// Last-Modified, Range, If-Range, 206) and a server with one flaw (range_server.py): what is
// fetched, counted from nginx's access log, and that the tree and the failure texts are those
// of the whole-archive install.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fifo_watch.h"
#include "install/download_and_install.h"
#include "install_fixture.h"
#include "nginx_server.h"
#include "server_process.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using tarnovek::testing::NginxServer;
using tarnovek::testing::noise;
using tarnovek::testing::read_file;
using tarnovek::testing::run_shell;
using tarnovek::testing::ScriptServer;
using tarnovek::testing::tree_of;
using tarnovek::testing::write_file;

// Records the progress reports; replaces the archive on the server at the first report of
// the fetch, between the probe and the ranges.
class ReplacingObserver final : public InstallObserver {
 public:
  explicit ReplacingObserver(std::function<void()> replace) : replace_(std::move(replace)) {}
  void report(const InstallProgress& progress) override {
    reports.push_back(progress);
    if (replace_ && progress.phase == InstallPhase::downloading) {
      auto replace = std::move(replace_);
      replace_ = nullptr;
      replace();
    }
  }
  bool stop_requested() const override { return false; }
  std::vector<InstallProgress> reports;

 private:
  std::function<void()> replace_;
};

class RangedInstall : public tarnovek::testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    nginx_ = std::make_unique<NginxServer>(serve(), scratch() / "nginx");
  }

  std::string install(const std::string& url, const fs::path& game_dir, InstallObserver& observer) {
    auto done = download_and_install(url, game_dir.string(), "2.0", observer);
    return done ? "ok" : done.error();
  }
  std::string install(const std::string& url, const fs::path& game_dir) {
    SilentObserver silent;
    return install(url, game_dir, silent);
  }

  // A client like the published one, scaled down: many small and medium files, a few large
  // ones, about 70 MB packed. `changed` files get other content (every `stride`th file).
  void make_client(const std::string& name, int changed_seed = 0, int stride = 20) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 600; ++i) {
      bool changed = changed_seed != 0 && i % stride == 0;
      unsigned seed = static_cast<unsigned>(i + (changed ? changed_seed * 1000 : 0));
      files.emplace_back("data/file" + std::to_string(i) + ".bin", noise(100'000, seed));
    }
    files.emplace_back("paks/big.pak", noise(6'000'000, 7));
    files.emplace_back("bin/engine.dll", noise(2'000'000, 8));
    files.emplace_back("readme.txt", std::string(20'000, 'r'));
    make_zip(name, files);
  }

  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(RangedInstall, FirstInstallCurrentClientRepairAndUpdateFetchOnlyWhatDiffers) {
  make_client("client.zip");
  const std::uint64_t archive_size = fs::file_size(serve() / "client.zip");
  // Today's path: the same archive from a server without ranges.
  ScriptServer plain(
      {"/usr/bin/python3", TARNOVEK_RANGE_SERVER_SCRIPT, serve().string(), "no-range"});
  ASSERT_EQ(install(plain.url("/client.zip"), scratch() / "whole"), "ok");
  const auto expected = tree_of(scratch() / "whole");

  // First install: every entry once, and the tail.
  fs::remove(user_temp() / kClientArchiveName);
  ASSERT_EQ(install(nginx_->url("/client.zip"), game()), "ok");
  EXPECT_EQ(tree_of(game()), expected);
  EXPECT_LE(nginx_->body_bytes_sent(), archive_size + 70'000);
  EXPECT_FALSE(fs::exists(user_temp() / kClientArchiveName)) << "no temporary archive";

  // A current client: nothing but the tail.
  nginx_->forget_requests();
  ASSERT_EQ(install(nginx_->url("/client.zip"), game()), "ok");
  EXPECT_EQ(tree_of(game()), expected);
  EXPECT_LE(nginx_->body_bytes_sent(), 70'000u);

  // Repair: one large file deleted, then damaged in place (same size, one bit).
  const std::uint64_t big_packed = 6'000'000 + 200;  // stored: random bytes do not shrink
  const std::uint64_t budget = big_packed + 70'000 + 1024 * 1024;
  fs::remove(game() / "paks/big.pak");
  nginx_->forget_requests();
  ReplacingObserver progress(nullptr);
  ASSERT_EQ(install(nginx_->url("/client.zip"), game(), progress), "ok");
  EXPECT_EQ(tree_of(game()), expected);
  EXPECT_LE(nginx_->body_bytes_sent(), budget);
  // The progress counts the bytes of the changed files, not the archive's.
  const InstallProgress* last_download = nullptr;
  for (const auto& report : progress.reports) {
    if (report.phase == InstallPhase::downloading) last_download = &report;
  }
  ASSERT_NE(last_download, nullptr);
  EXPECT_TRUE(last_download->changed_only);
  EXPECT_EQ(last_download->bytes_total, last_download->bytes_done);
  EXPECT_LE(last_download->bytes_done, big_packed + 1024 * 1024);
  EXPECT_GE(last_download->bytes_done, 6'000'000u);
  std::string damaged = read_file(game() / "paks/big.pak");
  damaged[3'000'000] ^= 4;
  write_file(game() / "paks/big.pak", damaged);
  nginx_->forget_requests();
  ASSERT_EQ(install(nginx_->url("/client.zip"), game()), "ok");
  EXPECT_EQ(tree_of(game()), expected);
  EXPECT_LE(nginx_->body_bytes_sent(), budget);
  // Every range request after the probe carries the validator the probe got.
  std::vector<NginxServer::Request> requests;  // the archive's, without the manifest's
  for (const auto& request : nginx_->requests()) {
    if (request.uri == "/client.zip") requests.push_back(request);
  }
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].status, 206);
  EXPECT_EQ(requests[0].if_range, "-");
  EXPECT_NE(requests[1].if_range, "-");

  // An update in which 5 % of the files changed.
  make_client("client.zip", 1);
  const std::uint64_t new_size = fs::file_size(serve() / "client.zip");
  ASSERT_EQ(install(plain.url("/client.zip"), scratch() / "whole-2"), "ok");
  nginx_->forget_requests();
  ASSERT_EQ(install(nginx_->url("/client.zip"), game()), "ok");
  EXPECT_EQ(tree_of(game()), tree_of(scratch() / "whole-2"));
  EXPECT_LE(nginx_->body_bytes_sent(), new_size * 6 / 100);
}

TEST_F(RangedInstall, AnArchiveReplacedDuringTheInstallRestartsThePlan) {
  make_zip("client.zip", {{"a.bin", noise(500'000, 1)}, {"b.txt", "old b"}});
  make_zip("next.zip", {{"a.bin", noise(400'000, 2)}, {"b.txt", "new b"}, {"c.txt", "new c"}});
  ASSERT_EQ(run_shell("touch -d '2020-01-01' '" + (serve() / "next.zip").string() + "'"), 0);
  ASSERT_EQ(install(nginx_->url("/next.zip"), scratch() / "expected"), "ok");
  ReplacingObserver observer([&] { fs::rename(serve() / "next.zip", serve() / "client.zip"); });
  ASSERT_EQ(install(nginx_->url("/client.zip"), game(), observer), "ok");
  EXPECT_EQ(tree_of(game()), tree_of(scratch() / "expected"));
  // The If-Range request was answered with the whole new archive (200), and the plan began
  // again from a new probe.
  bool restarted = false;
  for (const auto& request : nginx_->requests()) {
    restarted = restarted || (request.uri == "/client.zip" && request.status == 200);
  }
  EXPECT_TRUE(restarted);
}

// A server that ignores If-Range answers the archive replaced by one of the same size with 206
// and the new archive's validator: its bytes are not the planned archive's, and the plan begins
// again as after a 200.
TEST_F(RangedInstall, ARangeWithAnotherValidatorRestartsThePlan) {
  make_raw_zip("client.zip", {{"a.txt", std::string(300'000, 'a')}, {"b.txt", "old b"}});
  make_raw_zip("next.zip", {{"a.txt", std::string(300'000, 'n')}, {"b.txt", "new b"}});
  ASSERT_EQ(fs::file_size(serve() / "client.zip"), fs::file_size(serve() / "next.zip"));
  ASSERT_EQ(run_shell("touch -d '2020-01-01' '" + (serve() / "next.zip").string() + "'"), 0);
  ASSERT_EQ(install(nginx_->url("/next.zip"), scratch() / "expected"), "ok");
  ScriptServer careless(
      {"/usr/bin/python3", TARNOVEK_RANGE_SERVER_SCRIPT, serve().string(), "ranges"});
  ReplacingObserver observer([&] { fs::rename(serve() / "next.zip", serve() / "client.zip"); });
  ASSERT_EQ(install(careless.url("/client.zip"), game(), observer), "ok");
  EXPECT_EQ(tree_of(game()), tree_of(scratch() / "expected"));
}

TEST_F(RangedInstall, ARangeAnsweredWithOtherBytesFailsAndLeavesTheClient) {
  make_zip("client.zip", {{"a.bin", noise(300'000, 1)}, {"b.txt", "b"}});
  ASSERT_EQ(install(nginx_->url("/client.zip"), game()), "ok");
  fs::remove(game() / "a.bin");
  const auto before = tree_of(game());
  ScriptServer liar(
      {"/usr/bin/python3", TARNOVEK_RANGE_SERVER_SCRIPT, serve().string(), "other-range"});
  std::string url = liar.url("/client.zip");
  std::string text = install(url, game());
  EXPECT_TRUE(text.starts_with(
      "download error: the server sent other bytes of the archive than were asked for (bytes 0-"))
      << text;
  EXPECT_TRUE(text.ends_with(" for url (" + url + ")")) << text;
  EXPECT_EQ(tree_of(game()), before);
}

// An installed file that is a FIFO is not the archive's file, found so without opening it (an
// open would wait for a writer that never comes), and is replaced.
TEST_F(RangedInstall, AnInstalledFifoIsReplacedNeverOpened) {
  make_zip("client.zip", {{"a.bin", noise(300'000, 1)}, {"b.txt", "b"}});
  ASSERT_EQ(install(nginx_->url("/client.zip"), game()), "ok");
  fs::remove(game() / "a.bin");
  tarnovek::testing::FifoWatch fifo(game() / "a.bin", scratch() / "a.fifo");
  const std::string installed = install(nginx_->url("/client.zip"), game());
  EXPECT_EQ(fifo.stop(), 0);
  ASSERT_EQ(installed, "ok");
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(game() / "a.bin")));
  EXPECT_EQ(read_file(game() / "a.bin"), noise(300'000, 1));
}

// Every fixture archive of the reader, through the ranged path (nginx) and through the
// whole-archive path (servers without ranges or without a validator): the same tree, or the
// same failure text.
TEST_F(RangedInstall, EveryFixtureArchiveGivesTheSameTreeOrTextThroughBothPaths) {
  fs::path fixtures = scratch() / "fixtures";
  ASSERT_EQ(run_shell("cd '" TARNOVEK_ZIP_FIXTURES_DIR "' && /usr/bin/python3 -c "
                      "'import make_fixtures, sys; make_fixtures.make(sys.argv[1])' '" +
                      fixtures.string() + "' >/dev/null"),
            0);
  ScriptServer no_range(
      {"/usr/bin/python3", TARNOVEK_RANGE_SERVER_SCRIPT, fixtures.string(), "no-range"});
  ScriptServer no_validator(
      {"/usr/bin/python3", TARNOVEK_RANGE_SERVER_SCRIPT, fixtures.string(), "no-validator"});
  NginxServer fixture_nginx(fixtures, scratch() / "nginx-fixtures");
  int count = 0;
  for (const auto& item : fs::directory_iterator(fixtures)) {
    if (item.path().extension() != ".zip") continue;
    ++count;
    const std::string name = "/" + item.path().filename().string();
    fs::path whole = scratch() / "whole" / name.substr(1);
    fs::path unvalidated = scratch() / "unvalidated" / name.substr(1);
    fs::path ranged = scratch() / "ranged" / name.substr(1);
    std::string whole_text = install(no_range.url(name), whole);
    EXPECT_EQ(install(no_validator.url(name), unvalidated), whole_text) << name;
    EXPECT_EQ(install(fixture_nginx.url(name), ranged), whole_text) << name;
    if (whole_text == "ok") {
      EXPECT_EQ(tree_of(ranged), tree_of(whole)) << name;
      EXPECT_EQ(tree_of(unvalidated), tree_of(whole)) << name;
    }
  }
  EXPECT_GE(count, 25);
}

// The install's requests share their connections: each goes out on a connection an earlier
// one left open, at most four at once, instead of a new connection per part of the archive.
TEST_F(RangedInstall, RequestsGoOutOnConnectionsLeftOpen) {
  make_client("client.zip");
  const std::uint64_t archive_size = fs::file_size(serve() / "client.zip");
  ASSERT_EQ(install(nginx_->url("/client.zip"), game()), "ok");
  std::set<std::uint64_t> connections;
  std::size_t parts = 0;
  for (const auto& request : nginx_->requests()) {
    if (request.uri != "/client.zip") continue;  // not the signed manifest's
    ++parts;
    connections.insert(request.connection);
  }
  EXPECT_GE(parts, 12u);  // the tail and about seventy megabytes in parts of 4 MiB
  EXPECT_LE(connections.size(), 4u);
  EXPECT_LE(nginx_->body_bytes_sent(), archive_size + 70'000);
  EXPECT_EQ(read_file(game() / "paks/big.pak"), noise(6'000'000, 7));
}

}  // namespace
}  // namespace tarnovek::install
