// download_and_install under real faults: a file system that fills up, places held read-only,
// a connection reset in the middle of the body, a server that never answers, and archives that
// lie about their sizes. Each must end with its clear error text, leave the version file as it
// was, touch nothing outside the game directory and the temporary archive, keep no descriptor
// open and keep memory flat whatever an entry declares.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "child_run.h"
#include "install/download_and_install.h"
#include "install_fixture.h"
#include "raw_server.h"
#include "small_disk.h"
#include "tree_snapshot.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::RawServer;
using testing::SmallDisk;

constexpr const char* kNoSpace = "No space left on device (os error 28)";
constexpr const char* kDenied = "Permission denied (os error 13)";

std::string random_bytes(std::size_t size) {
  return testing::noise<std::mt19937_64>(size, 20261215);
}

int open_descriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

class InstallFaults : public testing::InstallFixture {
 protected:
  fs::path temp_archive() const { return user_temp() / kClientArchiveName; }

  // Everything in the scratch folder except the game directory, the temporary folder (its
  // one archive is allowed to change) and the server's own files.
  testing::TreeSnapshot outside(const fs::path& game_dir) const {
    return testing::snapshot_tree(scratch(),
                                  {game_dir, user_temp(), serve(), scratch() / "requests.log"});
  }

  // "ok" or the error text; checks that no descriptor stays open either way. Retries wait
  // 10 ms here instead of 1 to 16 s.
  std::string install(const std::string& url, const fs::path& game_dir) {
    int before = open_descriptors();
    DownloadOptions options;
    options.retry_delays.assign(5, std::chrono::milliseconds(10));
    SilentObserver silent;
    auto done = download_and_install(url, game_dir.string(), "2.0", silent, options);
    EXPECT_EQ(open_descriptors(), before) << "a descriptor outlived the command";
    return done ? "ok" : done.error();
  }

  void make_fault_archives() {
    ASSERT_EQ(testing::run_shell("/usr/bin/python3 '" TARNOVEK_FAULT_ARCHIVES_SCRIPT "' '" +
                                 serve().string() + "'"),
              0);
  }

  void old_install(const fs::path& game_dir) {
    fs::create_directories(game_dir);
    testing::write_file(game_dir / "version.txt", "1.0");
  }
};

TEST_F(InstallFaults, DiskFillingUpDuringTheDownload) {
  testing::write_file(serve() / "client.zip", random_bytes(1 << 20));
  old_install(game());
  SmallDisk disk(user_temp(), 64 * 1024, 0700);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  auto game_before = testing::snapshot_tree(game());
  auto outside_before = outside(game());

  // The size is known from the answer's head, so nothing is written.
  const std::string reply = install(server_->url("/files/client.zip"), game());
  EXPECT_TRUE(
      reply.starts_with("not enough disk space in " + user_temp().string() + ": 2 MB needed, "))
      << reply;
  EXPECT_TRUE(reply.ends_with(" KB free")) << reply;
  EXPECT_FALSE(fs::exists(temp_archive()));
  EXPECT_EQ(testing::tree_difference(game_before, testing::snapshot_tree(game())), "");
  EXPECT_EQ(testing::tree_difference(outside_before, outside(game())), "");
}

// Each staged file takes at least a page of the tmpfs while declaring a few bytes, so the
// declared sizes fit and the disk still fills up half-way through the unpack.
TEST_F(InstallFaults, DiskFillingUpWhileUnpacking) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 400; ++i) files.emplace_back("data/" + std::to_string(i) + ".txt", "small");
  make_zip("many-small.zip", files);
  SmallDisk disk(game(), 1 << 20, 0755);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  old_install(game());
  testing::write_file(game() / "data" / "7.txt", "old");
  auto game_before = testing::snapshot_tree(game());
  auto outside_before = outside(game());

  EXPECT_EQ(install(server_->url("/files/many-small.zip"), game()), kNoSpace);
  EXPECT_EQ(testing::tree_difference(game_before, testing::snapshot_tree(game())), "");
  EXPECT_EQ(testing::tree_difference(outside_before, outside(game())), "");
}

TEST_F(InstallFaults, NotEnoughSpaceForTheUnpackFailsBeforeWriting) {
  make_fault_archives();
  SmallDisk disk(game(), 1 << 20, 0755);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  old_install(game());
  auto game_before = testing::snapshot_tree(game());

  // 256 MiB of zeros, truthfully declared, in 250 KiB of Deflate data.
  const std::string reply = install(server_->url("/files/zeros-bomb.zip"), game());
  EXPECT_TRUE(
      reply.starts_with("not enough disk space in " + game().string() + ": 269 MB needed, "))
      << reply;
  EXPECT_EQ(testing::tree_difference(game_before, testing::snapshot_tree(game())), "");
}

// Root ignores file modes, so each row runs as the user nobody (when the test runs as root).
TEST_F(InstallFaults, PlacesHeldReadOnly) {
  make_zip("client.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
  const std::string url = server_->url("/files/client.zip");
  // The temporary archive's row comes last: it leaves that file read-only.
  for (const std::string name :
       {"read-only version file", "read-only game folder", "read-only temporary archive"}) {
    SCOPED_TRACE(name);
    const fs::path game_dir = scratch() / "rows" / name / "game";
    old_install(game_dir);
    if (name == "read-only version file") {
      fs::permissions(game_dir / "version.txt", fs::perms::owner_read);
    } else if (name == "read-only game folder") {
      fs::permissions(game_dir, fs::perms::owner_read | fs::perms::owner_exec);
    } else {
      testing::write_file(temp_archive(), "old archive");
      fs::permissions(temp_archive(), fs::perms::owner_read);
    }
    auto outside_before = outside(game_dir);
    std::string reply = testing::run_unprivileged(scratch(), [&] {
      auto done = download_and_install(url, game_dir.string(), "2.0");
      return done ? std::string("ok") : done.error();
    });
    EXPECT_EQ(reply, kDenied);
    EXPECT_EQ(testing::read_file(game_dir / "version.txt"), "1.0");
    // A failed install puts back whatever it moved into place.
    EXPECT_FALSE(fs::exists(game_dir / "a.txt"));
    EXPECT_FALSE(fs::exists(game_dir / "b.txt"));
    EXPECT_EQ(testing::tree_difference(outside_before, outside(game_dir)), "");
  }
  EXPECT_EQ(testing::read_file(temp_archive()), "old archive");
}

TEST_F(InstallFaults, ConnectionResetInTheMiddleOfTheBody) {
  RawServer server(RawServer::Behaviour::kResetMidBody, random_bytes(1 << 20));
  old_install(game());
  auto game_before = testing::snapshot_tree(game());
  auto outside_before = outside(game());

  // Reset every time, and never answered with a piece: the retries run out. One connection
  // more for the probe of the archive's tail, which this server answers like any other.
  EXPECT_EQ(install(server.url("/client.zip"), game()),
            "download read error: error decoding response body");
  EXPECT_EQ(server.connections(), 7);
  EXPECT_LT(fs::file_size(temp_archive()), std::uintmax_t{1} << 20);  // partial, left behind
  EXPECT_EQ(testing::tree_difference(game_before, testing::snapshot_tree(game())), "");
  EXPECT_EQ(testing::tree_difference(outside_before, outside(game())), "");
}

// Takes 30 s: the response head never comes.
TEST_F(InstallFaults, ServerThatNeverAnswers) {
  RawServer server(RawServer::Behaviour::kSilent, "");
  old_install(game());
  auto game_before = testing::snapshot_tree(game());
  auto outside_before = outside(game());

  const std::string url = server.url("/client.zip");
  EXPECT_EQ(install(url, game()), "download error: error sending request for url (" + url + ")");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_FALSE(fs::exists(temp_archive()));
  EXPECT_EQ(testing::tree_difference(game_before, testing::snapshot_tree(game())), "");
  EXPECT_EQ(testing::tree_difference(outside_before, outside(game())), "");
}

// The most bytes the unpack wrote, by its progress reports.
class BytesUnpacked final : public InstallObserver {
 public:
  void report(const InstallProgress& progress) override {
    if (progress.phase == InstallPhase::unpacking) most = std::max(most, progress.bytes_done);
  }
  bool stop_requested() const override { return false; }
  std::uint64_t most = 0;
};

// An entry whose few bytes declare 4 GiB (for every method: LZMA's decoder is the one that
// reads the declared size), and 8 MiB of zeros that declare 1000 bytes. The reader must stop
// at the lie, write no more than was declared, and use no memory in proportion to either size.
// Each install runs in a child so that its peak memory can be compared with a plain install.
TEST_F(InstallFaults, EntriesThatLieAboutTheirSize) {
  make_fault_archives();
  make_zip("plain.zip", {{"first.txt", "first"}, {"last.txt", "last"}});
  auto install_in_child = [&](const std::string& archive, const fs::path& game_dir) {
    const std::string url = server_->url("/files/" + archive);
    return testing::run_in_child([&] {
      BytesUnpacked unpacked;
      auto done = download_and_install(url, game_dir.string(), "2.0", unpacked);
      return (done ? std::string("ok") : done.error()) + "|" + std::to_string(unpacked.most);
    });
  };
  ChildResult plain = install_in_child("plain.zip", scratch() / "plain-game");
  ASSERT_EQ(plain.answer, "ok|9");

  struct Row {
    const char* archive;
    const char* entry;
    std::uint64_t most_unpacked;
  };
  const Row rows[] = {
      {"liar-stored.zip", "huge.bin", 288},    {"liar-deflate.zip", "huge.bin", 288},
      {"liar-deflate64.zip", "huge.bin", 288}, {"liar-bzip2.zip", "huge.bin", 288},
      {"liar-lzma.zip", "huge.bin", 288},      {"liar-zstd.zip", "huge.bin", 288},
      {"liar-xz.zip", "huge.bin", 288},        {"short-declared.zip", "bomb.bin", 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.archive);
    const fs::path game_dir = scratch() / "rows" / row.archive;
    old_install(game_dir);
    auto outside_before = outside(game_dir);
    ChildResult result = install_in_child(row.archive, game_dir);
    EXPECT_TRUE(result.exited_cleanly);
    const std::size_t bar = result.answer.rfind('|');
    ASSERT_NE(bar, std::string::npos) << result.answer;
    EXPECT_TRUE(result.answer.starts_with("invalid Zip archive: ")) << result.answer;
    EXPECT_LE(std::stoull(result.answer.substr(bar + 1)), 5 + row.most_unpacked);  // first.txt
    EXPECT_FALSE(fs::exists(game_dir / "first.txt"));
    EXPECT_FALSE(fs::exists(game_dir / row.entry));
    EXPECT_EQ(testing::read_file(game_dir / "version.txt"), "1.0");
    EXPECT_LT(result.peak_rss_kib, plain.peak_rss_kib + 32 * 1024)
        << "peak " << result.peak_rss_kib << " KiB against " << plain.peak_rss_kib
        << " KiB for a plain install";
    EXPECT_EQ(testing::tree_difference(outside_before, outside(game_dir)), "");
  }
}

}  // namespace
}  // namespace tarnovek::install
