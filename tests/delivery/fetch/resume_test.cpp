// The client archive's download when the connection fails: bodies cut or held back, busy servers,
// a server that ignores ranges, an archive replaced between attempts, a pause, and a launcher
// killed half-way. Each ends with the right tree, and the server's log shows what was fetched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "delivery/fetch/archive_download.h"
#include "delivery/fetch/download_record.h"
#include "install/download_and_install.h"
#include "install_fixture.h"
#include "tree_snapshot.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kBig = 3'000'000;  // random, so the archive is about this size too

// Records every report; asks to pause once `pause_after` bytes are on disk.
class RecordingObserver final : public InstallObserver {
 public:
  void report(const InstallProgress& progress) override {
    reports.push_back(progress);
    bytes = progress.bytes_done;
  }
  bool stop_requested() const override { return pause_after && bytes >= *pause_after; }

  std::vector<InstallProgress> reports;
  std::optional<std::uint64_t> pause_after;
  std::uint64_t bytes = 0;
};

// Slow enough to pause or kill the install half-way.
constexpr const char* kSlow = "rate=2000000";

DownloadOptions quick_retries() {
  DownloadOptions options;
  options.retry_delays.assign(5, 10ms);
  options.http.piece_timeout = 1s;  // a body the server holds back counts as a cut
  return options;
}

class Resume : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    server_ = std::make_unique<testing::TestServer>(serve(), scratch() / "resume.log", std::nullopt,
                                                    TARNOVEK_RESUME_SERVER_SCRIPT);
    make_client("client.zip", "first");
  }

  void make_client(const std::string& name, const std::string& readme) {
    const std::string big = testing::noise<std::mt19937_64>(kBig, name.size() + readme.size());
    make_zip(name, {{"data/big.bin", big}, {"readme.txt", readme}});
  }

  std::uint64_t archive_size(const std::string& name) const {
    return fs::file_size(serve() / name);
  }

  std::string install(const std::string& options, const std::string& name = "client.zip",
                      const DownloadOptions& download = quick_retries()) {
    auto done = download_and_install(server_->url("/serve/" + options + "/" + name),
                                     game().string(), "2.0", observer_, download);
    return done ? "ok" : done.error();
  }

  // The right tree for the archive `name` (made by make_client).
  void expect_client(const std::string& readme) {
    EXPECT_EQ(testing::read_file(game() / "readme.txt"), readme);
    EXPECT_EQ(fs::file_size(game() / "data" / "big.bin"), kBig);
    EXPECT_EQ(testing::read_file(game() / "version.txt"), "2.0");
  }

  // The server's answers so far, oldest first, each {range, if_range, status, sent}, once every
  // request that arrived has been answered to its end.
  std::vector<nlohmann::json> answers() const {
    for (int attempt = 0;; ++attempt) {
      std::map<std::size_t, nlohmann::json> by_id;
      for (const auto& line : server_->requests())
        by_id[line["id"].get<std::size_t>()].update(line);
      std::vector<nlohmann::json> merged;
      bool all_ended = true;
      for (const auto& [id, answer] : by_id) {
        all_ended = all_ended && answer.contains("sent");
        merged.push_back(answer);
      }
      if (all_ended || attempt == 200) return merged;
      std::this_thread::sleep_for(50ms);
    }
  }

  // The next install of the same (slow) address, with `kept` bytes of the archive's `size` on
  // disk: it ends with the whole client, and its one request asks only for the rest.
  void expect_rest_fetched(std::uint64_t kept, std::uint64_t size) {
    new_log();
    EXPECT_EQ(install(kSlow), "ok");
    expect_client("first");
    auto log = answers();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["range"], "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(bytes_sent(), size - kept);
  }

  // Starts a fresh log once the answers before have ended.
  void new_log() {
    (void)answers();
    testing::write_file(scratch() / "resume.log", "");
  }

  std::uint64_t bytes_sent() const {
    std::uint64_t sent = 0;
    for (const auto& answer : answers()) sent += answer["sent"].get<std::uint64_t>();
    return sent;
  }

  fs::path temp_archive() const { return user_temp() / kClientArchiveName; }
  fs::path record() const { return user_temp() / kDownloadRecordName; }

  RecordingObserver observer_;
};

TEST_F(Resume, BodyCutThreeTimesIsFetchedAboutOnceInRanges) {
  const std::uint64_t size = archive_size("client.zip");
  // A weak ETag leaves Last-Modified as the validator.
  for (const char* validator : {"", "weak,"}) {
    SCOPED_TRACE(validator);
    new_log();
    fs::remove_all(game());
    // Two closed connections and a body held back until the client gives up (after the 1 s
    // limit for a piece).
    const std::string options = std::string(validator) + "cut=500000,hold=1500000,cut=2500000";
    EXPECT_EQ(install(options), "ok");
    expect_client("first");
    auto log = answers();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["status"], 200);
    EXPECT_EQ(log[0]["range"], nullptr);
    for (std::size_t i = 1; i < log.size(); ++i) {
      EXPECT_EQ(log[i]["status"], 206);
      EXPECT_NE(log[i]["if_range"], nullptr);
    }
    EXPECT_EQ(log[1]["range"], "bytes=500000-");
    EXPECT_EQ(log[2]["range"], "bytes=1500000-");
    EXPECT_EQ(log[3]["range"], "bytes=2500000-");
    EXPECT_EQ(bytes_sent(), size);
  }
  // The waits were shown as a lost connection with the seconds left.
  auto waiting = std::ranges::count_if(observer_.reports, [](const InstallProgress& report) {
    return report.phase == InstallPhase::waiting && report.retry_reason == "Connection lost" &&
           report.retry_in_seconds == 1;
  });
  EXPECT_EQ(waiting, 6);
  auto last_download = std::ranges::find_if(
      observer_.reports.rbegin(), observer_.reports.rend(),
      [](const InstallProgress& report) { return report.phase == InstallPhase::downloading; });
  ASSERT_NE(last_download, observer_.reports.rend());
  EXPECT_EQ(last_download->bytes_done, size);
  EXPECT_EQ(last_download->bytes_total, size);
}

TEST_F(Resume, StartsAgainWhenThePieceIsNotTheRest) {
  make_client("client-v2.zip", "second");
  const std::uint64_t size = archive_size("client.zip");
  const std::uint64_t size_v2 = archive_size("client-v2.zip");
  struct Row {
    const char* name;
    std::string options;
    const char* readme;
    std::uint64_t sent;
  };
  const Row rows[] = {
      // The archive replaced on the server: If-Range no longer matches, the answer is 200.
      {"changed between attempts", "cut=1000000,then=client-v2.zip", "second", 1'000'000 + size_v2},
      {"range ignored", "norange,cut=1000000", "first", 1'000'000 + size},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    new_log();
    fs::remove_all(game());
    EXPECT_EQ(install(row.options), "ok");
    expect_client(row.readme);
    auto log = answers();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["range"], "bytes=1000000-");
    EXPECT_EQ(log[1]["status"], 200);
    EXPECT_EQ(bytes_sent(), row.sent);
  }
}

TEST_F(Resume, BusyServerIsRetriedUntilTheRetriesRunOut) {
  struct Row {
    std::string options;
    std::string reply;
    std::size_t requests;
  };
  const Row rows[] = {
      {"busy=503,busy=429,busy=408,busy=500,busy=502", "ok", 6},
      {"busy=503,busy=504,busy=503,busy=503,busy=503,busy=503",
       "download failed: HTTP 503 Service Unavailable", 6},
      // Not a passing trouble: no retry.
      {"busy=404", "download failed: HTTP 404 Not Found", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    new_log();
    EXPECT_EQ(install(row.options), row.reply);
    EXPECT_EQ(answers().size(), row.requests);
  }
  // A body cut more often than the retries allow ends with the read error.
  new_log();
  EXPECT_EQ(install("cut=100000,cut=200000,cut=300000,cut=400000,cut=500000,cut=600000"),
            "download read error: error decoding response body");
  EXPECT_EQ(answers().size(), 6u);
}

TEST_F(Resume, RetryAfterIsHonouredUpToItsLimit) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(install("busy=503,retry=2"), "ok");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(observer_.reports.front().phase, InstallPhase::waiting);
  EXPECT_EQ(observer_.reports.front().retry_in_seconds, 2u);
  EXPECT_EQ(observer_.reports.front().retry_reason, "Server busy (HTTP 503 Service Unavailable)");

  // An hour is asked for; the wait stops at the limit.
  DownloadOptions capped = quick_retries();
  capped.longest_retry_after = 1s;
  observer_.reports.clear();
  fs::remove(temp_archive());
  EXPECT_EQ(install("busy=503,retry=3600", "client.zip", capped), "ok");
  EXPECT_EQ(observer_.reports.front().retry_in_seconds, 1u);
}

TEST_F(Resume, PausedDownloadKeepsItsPartAndTheNextInstallFetchesTheRest) {
  const std::uint64_t size = archive_size("client.zip");
  observer_.pause_after = 1'000'000;
  EXPECT_EQ(install(kSlow), kInstallPausedText);
  EXPECT_FALSE(fs::exists(game()));
  const std::uint64_t kept = fs::file_size(temp_archive());
  EXPECT_GE(kept, 1'000'000u);
  EXPECT_LT(kept, size);
  EXPECT_TRUE(fs::exists(record()));

  observer_.pause_after.reset();
  ASSERT_NO_FATAL_FAILURE(expect_rest_fetched(kept, size));
  // A finished install forgets the record; the archive stays.
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(fs::file_size(temp_archive()), size);
}

TEST_F(Resume, LauncherKilledHalfWayIsContinuedByTheNextInstall) {
  const std::uint64_t size = archive_size("client.zip");
  const std::string url = server_->url("/serve/" + std::string(kSlow) + "/client.zip");
  const std::string game_dir = game().string();
  pid_t child = ::fork();
  if (child == 0) {
    SilentObserver silent;
    (void)download_and_install(url, game_dir, "2.0", silent, quick_retries());
    std::_Exit(0);
  }
  while (!fs::exists(temp_archive()) || fs::file_size(temp_archive()) < 1'000'000) {
    std::this_thread::sleep_for(20ms);
  }
  testing::kill_and_reap(child);
  const std::uint64_t kept = fs::file_size(temp_archive());
  ASSERT_LT(kept, size);

  ASSERT_NO_FATAL_FAILURE(expect_rest_fetched(kept, size));
}

// A 206 that ends before the archive's last byte, complete in itself, used to be counted as the
// whole archive: "bad zip" followed and the saved part was forgotten. It is continued from its
// end instead, in the same install and in the next one.
TEST_F(Resume, ShortPieceIsContinuedNotTakenForTheWholeArchive) {
  const std::uint64_t size = archive_size("client.zip");
  EXPECT_EQ(install("cut=1000000,short=500000"), "ok");
  expect_client("first");
  auto log = answers();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["range"], "bytes=1000000-");
  EXPECT_EQ(log[1]["status"], 206);
  EXPECT_EQ(log[1]["sent"], 500'000);
  EXPECT_EQ(log[2]["range"], "bytes=1500000-");
  EXPECT_EQ(log[2]["status"], 206);
  EXPECT_EQ(bytes_sent(), size);

  // The part a paused install kept, continued by a short piece and then the rest.
  fs::remove_all(game());
  fs::remove(temp_archive());
  new_log();
  observer_.pause_after = 1'000'000;
  EXPECT_EQ(install(std::string(kSlow) + ",short=600000", "client.zip"), kInstallPausedText);
  const std::uint64_t kept = fs::file_size(temp_archive());
  observer_.pause_after.reset();
  new_log();
  EXPECT_EQ(install(std::string(kSlow) + ",short=600000", "client.zip"), "ok");
  expect_client("first");
  log = answers();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["range"], "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(log[1]["range"], "bytes=" + std::to_string(kept + 600'000) + "-");
  EXPECT_EQ(bytes_sent(), size - kept);

  // A server that only ever sends short pieces runs out of retries with a clear text, and
  // what it sent stays for the next install.
  fs::remove_all(game());
  fs::remove(temp_archive());
  new_log();
  const std::string pieces = "cut=100000,short=1000,short=1000,short=1000,short=1000,short=1000";
  EXPECT_EQ(install(pieces),
            "download read error: the answer ended at byte 105000 of " + std::to_string(size));
  EXPECT_EQ(fs::file_size(temp_archive()), 105'000u);
  EXPECT_TRUE(fs::exists(record()));
  EXPECT_FALSE(fs::exists(game() / "version.txt"));
}

// An archive downloaded whole whose install was then paused is confirmed by its last byte and
// used again; once replaced on the server, it is fetched again.
TEST_F(Resume, CompleteArchiveIsUsedAgainWhileCurrent) {
  const std::uint64_t size = archive_size("client.zip");
  const std::string url = server_->url("/serve/x/client.zip");
  std::vector<char> buffer(64 * 1024);
  auto download = [&] {
    auto path = download_archive(url, buffer, observer_, quick_retries());
    return path ? testing::read_file(*path) : path.error();
  };
  EXPECT_EQ(download(), testing::read_file(serve() / "client.zip"));
  auto record_left = read_download_record(record().string());
  ASSERT_TRUE(record_left);
  EXPECT_TRUE(record_left->complete);
  EXPECT_EQ(record_left->total, size);

  new_log();
  EXPECT_EQ(download(), testing::read_file(serve() / "client.zip"));
  auto log = answers();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["range"], "bytes=" + std::to_string(size - 1) + "-");
  EXPECT_EQ(log[0]["sent"], 1);

  make_client("client.zip", "replaced");
  new_log();
  EXPECT_EQ(download(), testing::read_file(serve() / "client.zip"));
  log = answers();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["status"], 200);
}

// The install by byte ranges follows the same schedule: a repair whose range is cut, refused
// for a while or paused. A cut range is continued from its first byte not yet received; when
// the retries run out or the player pauses, the client is as it was. No temporary archive.
TEST_F(Resume, RangedRepairIsRetriedOnTheDownloadsSchedule) {
  ASSERT_EQ(install("ranges"), "ok");
  struct Row {
    std::string options;
    std::string reply;
    std::vector<std::uint64_t> starts;  // the first byte each request asked for
    std::string reason;                 // shown during the first wait
    unsigned retry_in_seconds;
  };
  const std::string busy = "Server busy (HTTP 503 Service Unavailable)";
  const std::string cut_text = "download read error: error decoding response body";
  const Row rows[] = {
      {"ranges,cut=1000000", "ok", {0, 1'000'000}, "Connection lost", 1},
      {"ranges,busy=503", "ok", {0, 0}, busy, 1},
      {"ranges,busy=503,retry=2", "ok", {0, 0}, busy, 2},
      {"ranges,cut=400000,cut=800000,cut=1200000,cut=1600000,cut=2000000,cut=2400000",
       cut_text,
       {0, 400'000, 800'000, 1'200'000, 1'600'000, 2'000'000},
       "Connection lost",
       1},
      {"ranges,busy=503,busy=503,busy=503,busy=503,busy=503,busy=503",
       "download failed: HTTP 503 Service Unavailable",
       {0, 0, 0, 0, 0, 0},
       busy,
       1},
  };
  std::string range_end;  // "-<last byte of big.bin's entry>", the same in every request
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    fs::remove(game() / "data" / "big.bin");
    const testing::TreeSnapshot damaged = testing::snapshot_tree(game());
    new_log();
    observer_.reports.clear();
    EXPECT_EQ(install(row.options), row.reply);
    if (row.reply == "ok") {
      expect_client("first");
    } else {
      EXPECT_EQ(testing::tree_difference(damaged, testing::snapshot_tree(game())), "");
    }
    EXPECT_FALSE(fs::exists(temp_archive()));

    auto log = answers();
    ASSERT_EQ(log.size(), row.starts.size());
    if (range_end.empty()) {
      const std::string first = log[0]["range"].get<std::string>();
      ASSERT_TRUE(first.starts_with("bytes=0-")) << first;
      range_end = first.substr(first.find('-'));
      ASSERT_GT(std::stoull(range_end.substr(1)), kBig);
    }
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i]["range"], "bytes=" + std::to_string(row.starts[i]) + range_end) << i;
      EXPECT_TRUE(log[i]["if_range"].is_string()) << i;
    }
    auto waiting = std::ranges::find_if(observer_.reports, [](const InstallProgress& report) {
      return report.phase == InstallPhase::waiting;
    });
    ASSERT_NE(waiting, observer_.reports.end());
    EXPECT_EQ(waiting->retry_reason, row.reason);
    EXPECT_EQ(waiting->retry_in_seconds, row.retry_in_seconds);
  }

  // Paused while the range arrives.
  fs::remove(game() / "data" / "big.bin");
  const testing::TreeSnapshot damaged = testing::snapshot_tree(game());
  observer_.pause_after = 1'000'000;
  EXPECT_EQ(install("ranges,rate=2000000"), kInstallPausedText);
  EXPECT_EQ(testing::tree_difference(damaged, testing::snapshot_tree(game())), "");
  EXPECT_FALSE(fs::exists(temp_archive()));
}

// A central directory larger than the first request for the archive's tail is fetched in
// front of it; that request too is asked for again after a drop.
TEST_F(Resume, RangedInstallAsksAgainForADirectoryCutOff) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 1200; ++i) {
    files.emplace_back("data/a-folder-with-a-long-name/file-" + std::to_string(i) + ".txt",
                       "file " + std::to_string(i));
  }
  make_zip("many.zip", files);
  // Inside the bytes in front of the first 64 KiB + 22 of the tail: the directory's start.
  const std::uint64_t cut = archive_size("many.zip") - (22 + 0xFFFF) - 1000;
  EXPECT_EQ(install("ranges,cut=" + std::to_string(cut), "many.zip"), "ok");
  EXPECT_EQ(testing::read_file(game() / "data/a-folder-with-a-long-name/file-1199.txt"),
            "file 1199");
  EXPECT_FALSE(fs::exists(temp_archive()));
  auto log = answers();
  ASSERT_EQ(log.size(), 3u);  // the directory, cut; again; the files
  EXPECT_EQ(log[1]["range"], log[0]["range"]);
  EXPECT_LT(log[0]["sent"].get<std::uint64_t>(), 0xFFFFu);
  EXPECT_TRUE(std::ranges::any_of(observer_.reports, [](const InstallProgress& report) {
    return report.phase == InstallPhase::waiting && report.retry_reason == "Connection lost";
  }));
}

}  // namespace
}  // namespace tarnovek::install
