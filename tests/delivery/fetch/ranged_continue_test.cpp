// A ranged install that stops early (paused, out of retries, the launcher killed) keeps the
// files it fetched and checked in the staging folder; the next install of the same archive
// fetches only the rest and shows the kept bytes as done. A changed archive discards them.
// With several connections: each byte is fetched once, a failed request drops the install to
// one connection that continues it, and a pause keeps every file whose bytes all came.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "install/download_and_install.h"
#include "install_fixture.h"
#include "tree_snapshot.h"
#include "zip/archive_tail.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 12;
constexpr std::size_t kFileSize = 250'000;  // random: packed as large

class Recording final : public InstallObserver {
 public:
  void report(const InstallProgress& progress) override {
    reports.push_back(progress);
    if (progress.phase == InstallPhase::downloading) bytes = progress.bytes_done;
  }
  bool stop_requested() const override { return pause_after && bytes >= *pause_after; }

  // The last report of the fetch, and the first.
  const InstallProgress& last_download() const {
    return *std::ranges::find_if(reports.rbegin(), reports.rend(), [](const auto& report) {
      return report.phase == InstallPhase::downloading;
    });
  }
  const InstallProgress* first_download() const {
    for (const auto& report : reports) {
      if (report.phase == InstallPhase::downloading) return &report;
    }
    return nullptr;
  }

  std::vector<InstallProgress> reports;
  std::optional<std::uint64_t> pause_after;
  std::uint64_t bytes = 0;
};

class RangedContinue : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    server_ = std::make_unique<testing::TestServer>(serve(), scratch() / "log", std::nullopt,
                                                    TARNOVEK_RESUME_SERVER_SCRIPT);
    make_client(1);
  }

  void make_client(unsigned seed) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kFiles; ++i) {
      files.emplace_back("data/file" + std::to_string(i) + ".bin",
                         testing::noise(kFileSize, seed * 100 + static_cast<unsigned>(i)));
    }
    make_zip("client.zip", files);
    expected_.clear();
    for (const auto& [name, content] : files) expected_[name] = content;
  }

  std::string url(const std::string& options) const {
    return server_->url("/serve/ranges," + options + "/client.zip");
  }

  std::string install(const std::string& options, InstallObserver& observer) {
    return install_from(url(options), observer);
  }

  std::string install_from(const std::string& address, InstallObserver& observer) {
    DownloadOptions quick;
    quick.retry_delays.assign(5, 10ms);
    quick.range_connections = connections_;
    quick.range_segment_size = segment_size_;
    auto done = download_and_install(address, game().string(), "2.0", observer, quick);
    return done ? "ok" : done.error();
  }

  void expect_client() const {
    for (const auto& [name, content] : expected_) {
      EXPECT_EQ(testing::read_file(game() / name), content) << name;
    }
    EXPECT_EQ(testing::read_file(game() / "version.txt"), "2.0");
    EXPECT_FALSE(fs::exists(game() / ".tarnovek-staging"));
  }

  // The server's answers since the last call, each {range, status, sent}, once all have ended.
  std::vector<nlohmann::json> take_answers() {
    std::vector<nlohmann::json> merged;
    for (int attempt = 0; attempt < 200; ++attempt) {
      std::map<std::size_t, nlohmann::json> by_id;
      for (const auto& line : server_->requests())
        by_id[line["id"].get<std::size_t>()].update(line);
      merged.clear();
      bool ended = true;
      for (const auto& [id, answer] : by_id) {
        ended = ended && answer.contains("sent");
        merged.push_back(answer);
      }
      if (ended) break;
      std::this_thread::sleep_for(50ms);
    }
    testing::write_file(scratch() / "log", "");
    return merged;
  }

  static std::uint64_t sent(const std::vector<nlohmann::json>& answers) {
    std::uint64_t total = 0;
    for (const auto& answer : answers) total += answer["sent"].get<std::uint64_t>();
    return total;
  }

  std::uint64_t archive_size() const { return fs::file_size(serve() / "client.zip"); }

  std::uint64_t largest_span() const {
    std::uint64_t largest = 0;
    for (const auto& [offset, span] : file_spans()) largest = std::max(largest, span);
    return largest;
  }

  // Each file entry's local header offset and the bytes up to the next entry (or the central
  // directory), in archive order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> file_spans() const {
    const std::string bytes = testing::read_file(serve() / "client.zip");
    auto parsed = zip::parse_archive_tail(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 0, bytes.size());
    EXPECT_TRUE(parsed && parsed->directory);
    std::vector<std::uint64_t> offsets;
    for (const auto& record : parsed->directory->records)
      offsets.push_back(record.local_header_offset);
    std::ranges::sort(offsets);
    offsets.push_back(parsed->directory->end.directory_offset);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
      spans.emplace_back(offsets[i], offsets[i + 1] - offsets[i]);
    return spans;
  }

  std::map<std::string, std::string> expected_;
  unsigned connections_ = 4;
  std::uint64_t segment_size_ = 4 * 1024 * 1024;
};

TEST_F(RangedContinue, AnInstallStoppedEarlyIsContinuedFromTheFilesItFetched) {
  // Before: the staging folder was removed, and the next install fetched everything again.
  const std::uint64_t size = archive_size();
  struct Row {
    const char* name;
    unsigned connections;
    std::string options;
    std::optional<std::uint64_t> pause_after;
    std::string reply;
    std::optional<std::uint64_t> held;  // at least, when continued; paused: see below
  };
  // One cut in every answer: a single connection runs out of its five retries at the sixth.
  // Four connections on segments of 1 MB (three files each): the first is cut at 100 kB, which
  // drops the install to one connection, and that one is cut five times more in the same
  // segment; the cuts left over are few enough for the install that continues.
  std::string cuts;
  for (int i = 1; i <= 6; ++i) cuts += "cut=" + std::to_string(i * 300'000) + ",";
  std::string cuts_of_four;
  for (int i = 1; i <= 9; ++i) cuts_of_four += "cut=" + std::to_string(i * 100'000) + ",";
  const Row rows[] = {
      {"paused", 1, "rate=3000000", size * 6 / 10, kInstallPausedText, std::nullopt},
      {"out of retries", 1, cuts + "x", std::nullopt,
       "download read error: error decoding response body", 4 * kFileSize},
      {"paused", 4, "rate=3000000", size * 6 / 10, kInstallPausedText, std::nullopt},
      {"out of retries", 4, cuts_of_four + "x", std::nullopt,
       "download read error: error decoding response body", 2 * kFileSize},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ", connections " + std::to_string(row.connections));
    connections_ = row.connections;
    segment_size_ = 1'000'000;
    fs::remove_all(game());
    Recording stopped;
    stopped.pause_after = row.pause_after;
    EXPECT_EQ(install(row.options, stopped), row.reply);
    EXPECT_FALSE(fs::exists(game() / "version.txt"));
    EXPECT_FALSE(fs::exists(game() / "data")) << "nothing moved into place";
    (void)take_answers();

    Recording continued;
    ASSERT_EQ(install(row.options, continued), "ok");  // the same address; its cuts are used up
    expect_client();
    const InstallProgress* first = continued.first_download();
    ASSERT_NE(first, nullptr);
    // The files held count as done from the first report on. Paused: of what came, only the
    // part of the file each connection was in is missing.
    EXPECT_GE(first->bytes_done,
              row.held ? *row.held : stopped.bytes - row.connections * largest_span());
    ASSERT_TRUE(first->bytes_total);
    EXPECT_EQ(continued.reports.back().entries_total, static_cast<std::uint64_t>(kFiles));
    const auto answers = take_answers();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(sent(answers), *first->bytes_total - first->bytes_done);
    // One connection fetches in archive order: the first files came first. (Of four, the one
    // with the first segment may have been the last to start.)
    if (row.connections == 1) {
      EXPECT_FALSE(answers[0]["range"].get<std::string>().starts_with("bytes=0-"));
    }
  }
}

// Four connections on segments of 1 MB, the client's files joined to jobs of up to 1 MB and a
// file of 3.5 MB cut into four segments: every byte is asked for once, and the large file by
// requests of its own.
TEST_F(RangedContinue, SeveralConnectionsFetchEachByteOnceAndSplitLargeFiles) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < kFiles; ++i) {
    files.emplace_back("data/file" + std::to_string(i) + ".bin",
                       testing::noise(kFileSize, static_cast<unsigned>(i)));
  }
  files.emplace_back("data/big.pak", testing::noise(3'500'000, 99));
  make_zip("client.zip", files);
  expected_.clear();
  for (const auto& [name, content] : files) expected_[name] = content;
  segment_size_ = 1'000'000;
  const std::uint64_t below_tail = archive_size();

  Recording first;
  ASSERT_EQ(install("x", first), "ok");
  expect_client();
  auto answers = take_answers();
  EXPECT_GE(answers.size(), 7u);  // three jobs of small files, four segments of the large one
  EXPECT_LE(sent(answers), below_tail);
  for (const auto& answer : answers) EXPECT_LE(answer["sent"].get<std::uint64_t>(), 1'000'000u);
  // The progress only grows.
  std::uint64_t last = 0;
  for (const auto& report : first.reports) {
    if (report.phase != InstallPhase::downloading) continue;
    EXPECT_GE(report.bytes_done, last);
    last = report.bytes_done;
  }

  // A connection cut in the large file: the install continues on one connection from the
  // first byte not received, and still asks for no byte twice.
  fs::remove_all(game());
  Recording cut;
  ASSERT_EQ(install("cut=3200000", cut), "ok");
  expect_client();
  answers = take_answers();
  EXPECT_EQ(sent(answers), *cut.last_download().bytes_total);
  const auto resumed = std::ranges::find_if(answers, [](const nlohmann::json& answer) {
    return answer["range"].get<std::string>().starts_with("bytes=3200000-");
  });
  EXPECT_NE(resumed, answers.end()) << "continued from the byte after the cut";

  // A busy server's 503 to the second connection: one connection from then on, after the
  // schedule's wait, and the install completes.
  fs::remove_all(game());
  Recording busy;
  ASSERT_EQ(install("busyat=2", busy), "ok");
  expect_client();
  const auto waiting = std::ranges::find_if(busy.reports, [](const InstallProgress& report) {
    return report.phase == InstallPhase::waiting;
  });
  ASSERT_NE(waiting, busy.reports.end());
  EXPECT_EQ(waiting->retry_reason, "Server busy (HTTP 503 Service Unavailable)");
  EXPECT_EQ(sent(take_answers()), *busy.last_download().bytes_total);
}

// A pause with four connections in flight keeps every file whose bytes all came, decoded or
// not yet when the pause came: the next install fetches the rest and, of what came, only the
// file each connection was in the middle of. Jobs are three files (four would pass 1 MB), so
// each connection holds one job's segment.
TEST_F(RangedContinue, APauseAcrossConnectionsRefetchesOnlyTheFilesInFlight) {
  segment_size_ = 1'000'000;
  const auto spans = file_spans();
  const std::uint64_t directory_offset = spans.back().first + spans.back().second;
  // The server holds each job's answer 100 kB into a file until the install is paused: the
  // files before it came whole (whether or not they were decoded yet), that one did not. The
  // first job's two files are held, then one of each other job: files held lie between files
  // still to fetch, which the next install must not fetch again.
  const std::size_t held_in[] = {2, 4, 7, 10};
  std::string holds;
  std::uint64_t until_held = 0;
  std::uint64_t whole_files = 0;
  for (std::size_t job = 0; job < 4; ++job) {
    const std::uint64_t job_begin = spans[3 * job].first;
    const std::uint64_t hold_at = spans[held_in[job]].first + 100'000;
    holds += "hold=" + std::to_string(hold_at) + ",";
    until_held += hold_at - job_begin;
    whole_files += spans[held_in[job]].first - job_begin;
  }
  struct Row {
    const char* name;
    std::string options;
    std::uint64_t pause_after;
  };
  const Row rows[] = {{"held", holds + "x", until_held}, {"at a rate", "rate=1000000", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(game());
    Recording paused;
    paused.pause_after = row.pause_after ? row.pause_after : archive_size() / 2;
    ASSERT_EQ(install(row.options, paused), kInstallPausedText);
    const std::uint64_t received = paused.bytes;
    (void)take_answers();

    Recording continued;
    ASSERT_EQ(install(row.options, continued), "ok");  // the same address; its holds used up
    expect_client();
    const std::uint64_t fetched_again = sent(take_answers());
    if (row.pause_after) {
      // Exactly the files not whole at the pause.
      EXPECT_EQ(received, until_held);
      ASSERT_NE(continued.first_download(), nullptr);
      EXPECT_EQ(continued.first_download()->bytes_done, whole_files);
      EXPECT_EQ(fetched_again, directory_offset - whole_files);
    } else {
      // A connection reads on until its read returns: those bytes count as received, and the
      // files they complete are kept too. What came and is fetched again is at most the part
      // of the file each of the four connections was in.
      EXPECT_LE(fetched_again, directory_offset - received + 4 * (largest_span() - 1));
    }
  }
}

TEST_F(RangedContinue, AKilledLaunchersFetchedFilesAreUsedAgain) {
  // Before: the next install cleared the staging folder and fetched everything again.
  const std::uint64_t size = archive_size();
  const std::string address = url("rate=2000000");
  const std::string game_dir = game().string();
  pid_t child = ::fork();
  if (child == 0) {
    SilentObserver silent;
    (void)download_and_install(address, game_dir, "2.0", silent);
    std::_Exit(0);
  }
  const fs::path record = game() / ".tarnovek-staging" / "fetched.txt";
  for (;;) {
    std::string text = fs::exists(record) ? testing::read_file(record) : "";
    if (std::ranges::count(text, '\n') >= 4 + 5) break;  // the header and five files
    std::this_thread::sleep_for(20ms);
  }
  testing::kill_and_reap(child);
  (void)take_answers();

  Recording continued;
  ASSERT_EQ(install("rate=2000000", continued), "ok");  // the same address
  expect_client();
  EXPECT_LE(sent(take_answers()), size - 5 * kFileSize);
}

TEST_F(RangedContinue, ASignedAddressWhoseTokenChangedKeepsTheFetchedFiles) {
  // A download address signed with a token that changes on every start of the launcher. Before:
  // the record was keyed on the whole address, and every continue fetched everything again.
  const std::uint64_t size = archive_size();
  Recording paused;
  paused.pause_after = size / 2;
  ASSERT_EQ(install_from(url("rate=3000000") + "?token=first&expires=1", paused),
            kInstallPausedText);
  (void)take_answers();

  Recording continued;
  ASSERT_EQ(install_from(url("rate=3000000") + "?token=second&expires=2", continued), "ok");
  expect_client();
  const InstallProgress* first = continued.first_download();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->bytes_total);
  EXPECT_GE(first->bytes_done, size * 3 / 10);
  EXPECT_EQ(sent(take_answers()), *first->bytes_total - first->bytes_done);
}

TEST_F(RangedContinue, AChangedArchiveDiscardsTheFetchedFiles) {
  Recording paused;
  paused.pause_after = archive_size() / 2;
  ASSERT_EQ(install("rate=3000000", paused), kInstallPausedText);
  ASSERT_TRUE(fs::exists(game() / ".tarnovek-staging" / "fetched.txt"));
  make_client(2);  // another content: another ETag
  (void)take_answers();

  Recording fresh;
  ASSERT_EQ(install("rate=3000000", fresh), "ok");
  expect_client();
  const InstallProgress* first = fresh.first_download();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->bytes_done, 0u);
  const auto answers = take_answers();
  ASSERT_FALSE(answers.empty());
  EXPECT_TRUE(answers[0]["range"].get<std::string>().starts_with("bytes=0-"));
  EXPECT_GE(sent(answers), kFiles * kFileSize);
}

}  // namespace
}  // namespace tarnovek::install
