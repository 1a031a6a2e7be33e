// Updates by pieces end to end: client releases packed by the release packer (piece tables
// for every non-empty file), served by Debian's nginx or by a server with one flaw, installed
// and updated in a real game directory. Each update must leave exactly the new files and fetch
// little more than what changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "delivery/pieces/content_cuts.h"
#include "fifo_watch.h"
#include "install/download_and_install.h"
#include "install_fixture.h"
#include "nginx_server.h"
#include "platform/sha256.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using tarnovek::testing::NginxServer;
using tarnovek::testing::noise;
using tarnovek::testing::read_file;
using tarnovek::testing::run_shell;
using tarnovek::testing::ScriptServer;
using tarnovek::testing::shell_quoted;
using tarnovek::testing::tree_of;
using tarnovek::testing::write_file;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
// What an update fetches besides the changed pieces: the archive's last 64 KiB (the probe for
// its directory) and slack for the small entries.
constexpr std::uint64_t kTailAndSlack = 64 * KiB + 16 * KiB;
// What one changed region may cost: the pieces around it (at most 256 KiB each, and one more
// each side).
constexpr std::uint64_t kPerRegion = 512 * KiB;

// A pak as games ship them: blocks of compressible tables between blocks of packed noise.
std::string mixed(std::size_t size, unsigned seed) {
  std::string bytes;
  bytes.reserve(size + 64 * KiB);
  for (unsigned block = 0; bytes.size() < size; ++block) {
    if (block % 2 == 0) {
      const std::size_t end = bytes.size() + 32 * KiB;
      for (unsigned row = 0; bytes.size() < end; ++row) {
        bytes += "item " + std::to_string(seed * 100000 + block * 1000 + row) + " weight " +
                 std::to_string((row * 7919 + seed) % 997) + "\n";
      }
    } else {
      bytes += noise(32 * KiB, seed * 1000 + block);
    }
  }
  bytes.resize(size);
  return bytes;
}

std::string with_replaced(std::string bytes, std::size_t at, const std::string& replacement) {
  bytes.replace(at, replacement.size(), replacement);
  return bytes;
}

class CountingObserver : public InstallObserver {
 public:
  void report(const InstallProgress& progress) override {
    saw_pieces = saw_pieces || progress.pieces;
    if (on_report) on_report(progress);
  }
  bool stop_requested() const override { return stop; }
  std::function<void(const InstallProgress&)> on_report;
  bool saw_pieces = false;  // a report counted changed pieces
  bool stop = false;
};

class PiecesUpdate : public tarnovek::testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    keys_ = scratch() / "keys";
    ASSERT_EQ(run_shell(packer() + " key --new --key-dir " + shell_quoted(keys_.string()) +
                        " >/dev/null"),
              0);
    const std::string text = read_file(keys_ / "publisher.pub");
    const std::size_t line = text.find('\n') + 1;
    publisher_ = text.substr(line, text.find('\n', line) - line);
    nginx_ = std::make_unique<NginxServer>(serve(), scratch() / "nginx");
  }

  static std::string packer() { return "/usr/bin/python3 '" TARNOVEK_RELEASE_PACKER "'"; }

  // Packs client `version` holding `files` (and the game's program) into serve()/files, every
  // non-empty file with a piece table of table_format_.
  void pack(const std::string& version, const std::map<std::string, std::string>& files) {
    const fs::path client = scratch() / ("client-" + version);
    fs::remove_all(client);
    fs::create_directories(client);
    write_file(client / "tarnovek_game.exe", "the game " + version);
    for (const auto& [name, bytes] : files) {
      fs::create_directories((client / name).parent_path());
      write_file(client / name, bytes);
    }
    const std::string command =
        packer() + " pack --client " + shell_quoted(client.string()) + " --out " +
        shell_quoted(serve().string()) + " --version " + version + " --key-dir " +
        shell_quoted(keys_.string()) + " --pieces-from 0 --table-format " + table_format_ +
        " >/dev/null 2>" + shell_quoted((scratch() / "packer.log").string());
    ASSERT_EQ(run_shell(command), 0) << command << "\n" << read_file(scratch() / "packer.log");
  }

  static std::string archive(const std::string& version) {
    return "files/tarnovek-client-" + version + ".zip";
  }

  std::string install(const std::string& url, const std::string& version,
                      InstallObserver& observer) {
    DownloadOptions options;
    options.retry_delays.assign(3, std::chrono::milliseconds(10));
    auto done = download_and_install(url, game().string(), version, observer,
                                     ReleaseTrust{publisher_, true}, options);
    return done ? "ok" : done.error();
  }
  std::string install(const std::string& version) {
    CountingObserver observer;
    return install(nginx_->url("/" + archive(version)), version, observer);
  }

  // Body bytes nginx sent of the archive of `version` since the requests were last forgotten.
  std::uint64_t archive_bytes(const std::string& version) const {
    std::uint64_t bytes = 0;
    for (const auto& request : nginx_->requests()) {
      if (request.uri == "/" + archive(version)) bytes += request.body_bytes;
    }
    return bytes;
  }

  std::string pak() const { return read_file(game() / "data/big.pak"); }

  fs::path keys_;
  std::string publisher_;
  // What the packer writes: two-level binary tables (manifest format 4) unless a test says 1.
  std::string table_format_ = "2";
  std::unique_ptr<NginxServer> nginx_;
};

// The cuts of the input that tests/fixtures/pieces/golden_cuts.txt describes, which the release
// packer is held to as well.
TEST(ContentCuts, GiveTheGoldenCutsSharedWithThePacker) {
  std::ifstream golden(TARNOVEK_GOLDEN_CUTS);
  std::string line;
  std::uint64_t size = 0;
  std::string digest;
  std::vector<std::size_t> expected;
  std::vector<std::size_t> expected_finer;  // rule fastcdc-2's
  while (std::getline(golden, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "input") fields >> size >> digest;
    for (std::size_t cut; key == "cuts" && fields >> cut;) expected.push_back(cut);
    for (std::size_t cut; key == "cuts-fastcdc-2" && fields >> cut;) expected_finer.push_back(cut);
  }
  ASSERT_FALSE(expected.empty());
  ASSERT_FALSE(expected_finer.empty());

  auto stream = [](std::size_t n) {
    std::string bytes;
    platform::Sha256 sha;
    for (std::uint64_t k = 0; bytes.size() < n; ++k) {
      std::string seed = "tarnovek cut vector ";
      for (int shift = 56; shift >= 0; shift -= 8) seed.push_back(static_cast<char>(k >> shift));
      sha.update(seed.data(), seed.size());
      const auto block = *sha.finish();
      bytes.append(block.begin(), block.end());
    }
    bytes.resize(n);
    return bytes;
  };
  std::string text;
  while (text.size() < 200 * KiB) text += "the quick brown fox jumps over the lazy dog\n";
  std::string tail = stream(10000);
  std::string input = stream(3 * MiB) + std::string(600 * KiB, '\0') + text.substr(0, 200 * KiB) +
                      std::string(tail.rbegin(), tail.rend());
  platform::Sha256 sha;
  sha.update(input.data(), input.size());
  ASSERT_EQ(input.size(), size);
  ASSERT_EQ(platform::to_hex(*sha.finish()), digest);

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  auto cuts_of = [&](const CutRule& rule) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t left = input.size() - at;
      cuts.push_back(next_cut({bytes + at, std::min(left, rule.max_size)}, left, rule));
      at += cuts.back();
    }
    return cuts;
  };
  EXPECT_EQ(cuts_of(kCutRule1), expected);
  EXPECT_EQ(cuts_of(kCutRule2), expected_finer);
}

// Each row: client 1.0 installed, client 1.1 with the pak changed so, updated. The new pak must
// be exact and the archive's bytes fetched within the row's bound.
TEST_F(PiecesUpdate, EachKindOfChangeFetchesLittleMoreThanWhatChanged) {
  const std::string base = mixed(6 * MiB, 1);
  std::string inserted = base;
  inserted.insert(1 * MiB, noise(50 * KiB, 2));
  std::string deleted = base;
  deleted.erase(1 * MiB, 50 * KiB);
  const std::string reordered =
      base.substr(4 * MiB) + base.substr(0, 2 * MiB) + base.substr(2 * MiB, 2 * MiB);
  std::string text(10'000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 13) text[i] = static_cast<char>('a' + i % 26);
  const std::string zeros(2 * MiB, '\0');
  struct Row {
    const char* what;
    std::string before;
    std::string after;
    std::uint64_t bound;  // archive bytes beyond kTailAndSlack
  };
  const Row rows[] = {
      {"an edit in place", base, with_replaced(base, 3 * MiB, noise(100 * KiB, 3)),
       100 * KiB + kPerRegion},
      {"an insertion", base, inserted, 50 * KiB + kPerRegion},
      {"a deletion", base, deleted, kPerRegion},
      {"an append", base, base + noise(100 * KiB, 4), 100 * KiB + kPerRegion},
      {"a truncation", base, base.substr(0, 5 * MiB / 2), kPerRegion},
      {"a reorder", base, reordered, 3 * kPerRegion},
      {"an empty file", base, "", 0},
      {"a file smaller than one piece", text, with_replaced(text, 5000, "y"), text.size()},
      {"an all-zero file", zeros, with_replaced(zeros, 3 * MiB / 2, noise(KiB, 5)), kPerRegion},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(game());
    fs::remove_all(serve() / "files");
    pack("1.0", {{"data/big.pak", row.before}, {"readme.txt", "read me 1.0"}});
    ASSERT_EQ(install("1.0"), "ok");
    pack("1.1", {{"data/big.pak", row.after}, {"readme.txt", "read me 1.1"}});
    nginx_->forget_requests();
    ASSERT_EQ(install("1.1"), "ok");
    EXPECT_TRUE(pak() == row.after);
    EXPECT_EQ(read_file(game() / "readme.txt"), "read me 1.1");
    EXPECT_EQ(read_file(game() / "version.txt"), "1.1");
    EXPECT_LE(archive_bytes("1.1"), row.bound + kTailAndSlack);
    EXPECT_FALSE(fs::exists(game() / ".tarnovek-staging"));
  }
}

// A damaged pak is repaired by its damaged pieces; a local piece that changes after it was
// found, and a piece damaged on the way, are fetched again; the new client is exact.
TEST_F(PiecesUpdate, DamagedPiecesAreFetchedAgainNeverUsed) {
  const std::string base = mixed(6 * MiB, 7);
  pack("1.0", {{"data/big.pak", base}});
  ASSERT_EQ(install("1.0"), "ok");

  // Repair: 1 KiB damaged in the installed pak.
  write_file(game() / "data/big.pak", with_replaced(base, 2 * MiB, noise(KiB, 8)));
  nginx_->forget_requests();
  CountingObserver repair;
  ASSERT_EQ(install(nginx_->url("/" + archive("1.0")), "1.0", repair), "ok");
  EXPECT_TRUE(pak() == base);
  EXPECT_TRUE(repair.saw_pieces) << "the progress counts the pieces fetched";
  EXPECT_LE(archive_bytes("1.0"), kPerRegion + kTailAndSlack);

  // An update whose installed pak changes between its cutting and its copying: the pieces
  // that no longer match are fetched, not copied.
  const std::string next = with_replaced(base, 5 * MiB, noise(10 * KiB, 9));
  pack("1.1", {{"data/big.pak", next}});
  CountingObserver observer;
  bool damaged = false;
  observer.on_report = [&](const InstallProgress&) {
    if (damaged) return;
    damaged = true;
    std::string installed = read_file(game() / "data/big.pak");
    for (std::size_t at = 0; at < installed.size(); at += MiB) installed[at] ^= 1;
    write_file(game() / "data/big.pak", installed);
  };
  nginx_->forget_requests();
  ASSERT_EQ(install(nginx_->url("/" + archive("1.1")), "1.1", observer), "ok");
  EXPECT_TRUE(pak() == next);
  EXPECT_GT(archive_bytes("1.1"), 6 * 16 * KiB) << "the damaged pieces came from the server";

  // A byte damaged once on the way, and an answer broken off once (servers of one flaw), while
  // the requests go side by side: the piece is asked for again, the rest one request at a time.
  const std::uint64_t middle = fs::file_size(serve() / archive("1.1")) / 2;
  for (const char* flaw : {"flip-once:", "drop-once:"}) {
    SCOPED_TRACE(flaw);
    fs::remove_all(game());
    ScriptServer flaky({"/usr/bin/python3", TARNOVEK_RANGE_SERVER_SCRIPT, serve().string(),
                        flaw + std::to_string(middle)});
    CountingObserver plain;
    ASSERT_EQ(install(flaky.url("/" + archive("1.1")), "1.1", plain), "ok");
    EXPECT_TRUE(pak() == next);
  }

  // Damaged every time (the archive on the server): the install fails and writes nothing.
  std::string served = read_file(serve() / archive("1.1"));
  served[middle] ^= 1;
  const auto mtime = fs::last_write_time(serve() / archive("1.1"));
  write_file(serve() / archive("1.1"), served);
  fs::last_write_time(serve() / archive("1.1"), mtime);
  fs::remove_all(game());
  EXPECT_EQ(install("1.1"),
            "release check failed: data/big.pak does not match the release manifest");
  EXPECT_FALSE(fs::exists(game() / "data/big.pak"));
  EXPECT_FALSE(fs::exists(game() / ".tarnovek-staging"));
}

// A server without ranges installs the whole archive; a piece table that is not the one the
// signed manifest names fails the install before anything changes.
TEST_F(PiecesUpdate, NoRangesFetchTheWholeArchiveAndAForeignTableFailsClosed) {
  const std::string base = mixed(3 * MiB, 11);
  pack("1.0", {{"data/big.pak", base}});
  ASSERT_EQ(install("1.0"), "ok");
  const std::string next = with_replaced(base, MiB, noise(10 * KiB, 12));
  pack("1.1", {{"data/big.pak", next}});

  for (const fs::path& table : fs::directory_iterator(serve() / (archive("1.1") + ".pieces"))) {
    std::ofstream(table, std::ios::app) << "piece 1 1 " << std::string(64, 'a') << "\n";
  }
  EXPECT_EQ(install("1.1"),
            "release check failed: the piece table of data/big.pak does not match the release "
            "manifest");
  EXPECT_TRUE(pak() == base);
  EXPECT_FALSE(fs::exists(game() / ".tarnovek-staging"));

  ScriptServer whole(
      {"/usr/bin/python3", TARNOVEK_RANGE_SERVER_SCRIPT, serve().string(), "no-range"});
  CountingObserver observer;
  ASSERT_EQ(install(whole.url("/" + archive("1.1")), "1.1", observer), "ok");
  EXPECT_TRUE(pak() == next);
}

// The piece tables count in the progress from the first report that has a total; a release
// whose tables were not uploaded (nginx answers 404) still updates, each such file fetched
// whole and the progress saying so.
TEST_F(PiecesUpdate, TablesCountInTheProgressAndMissingOnesFetchTheirFilesWhole) {
  const std::string base = mixed(4 * MiB, 15);
  pack("1.0", {{"data/big.pak", base}, {"data/small.pak", mixed(2 * MiB, 16)}});
  ASSERT_EQ(install("1.0"), "ok");
  const std::string next = with_replaced(base, MiB, noise(10 * KiB, 17));
  pack("1.1", {{"data/big.pak", next}, {"data/small.pak", mixed(2 * MiB, 16)}});
  const fs::path tables = serve() / (archive("1.1") + ".pieces");
  // The tables of the changed files (the pak, the game's program and the signature the packer
  // adds beside it), as the manifest names them.
  const std::set<std::string> changed{"data/big.pak", "tarnovek_game.exe",
                                      "tarnovek_game.exe.minisig"};
  std::uint64_t table_bytes = 0;
  std::istringstream manifest(read_file(serve() / (archive("1.1") + ".manifest")));
  std::string name;
  for (std::string line; std::getline(manifest, line);) {
    if (line.starts_with("file ")) name = line.substr(line.find(' ', line.find(' ', 5) + 1) + 1);
    if (line.starts_with("pieces ") && changed.contains(name)) {
      table_bytes += std::stoull(line.substr(7));
    }
  }
  ASSERT_GT(table_bytes, 0u);
  // Beside the top tables, the fine lists of the changed groups arrive before the archive too.
  std::uint64_t lists_bytes = 0;
  for (const fs::path& file : fs::directory_iterator(tables)) {
    if (file.extension() == ".lists") lists_bytes += fs::file_size(file);
  }

  struct Seen {
    std::vector<InstallProgress> downloading;
    std::string result;
  };
  auto update = [&](const std::string& from_version) {
    fs::remove_all(game());
    EXPECT_EQ(install(from_version), "ok");
    nginx_->forget_requests();
    Seen seen;
    CountingObserver observer;
    observer.on_report = [&](const InstallProgress& progress) {
      if (progress.phase == InstallPhase::downloading) seen.downloading.push_back(progress);
    };
    seen.result = install(nginx_->url("/" + archive("1.1")), "1.1", observer);
    EXPECT_TRUE(pak() == next);
    return seen;
  };

  Seen with_tables = update("1.0");
  ASSERT_EQ(with_tables.result, "ok");
  const auto first_total =
      std::find_if(with_tables.downloading.begin(), with_tables.downloading.end(),
                   [](const InstallProgress& p) { return p.bytes_total; });
  ASSERT_NE(first_total, with_tables.downloading.end());
  EXPECT_GE(first_total->bytes_done, table_bytes) << "the tables arrived before the archive";
  EXPECT_LE(first_total->bytes_done, table_bytes + lists_bytes);
  const InstallProgress& last = with_tables.downloading.back();
  ASSERT_TRUE(last.bytes_total);
  EXPECT_EQ(last.bytes_done, *last.bytes_total);
  EXPECT_EQ(last.tables_missing, 0u);
  EXPECT_LE(archive_bytes("1.1"), kPerRegion + kTailAndSlack);

  fs::remove_all(tables);
  Seen without = update("1.0");
  ASSERT_EQ(without.result, "ok");
  EXPECT_EQ(read_file(game() / "version.txt"), "1.1");
  ASSERT_FALSE(without.downloading.empty());
  EXPECT_EQ(without.downloading.back().tables_missing, changed.size());
  EXPECT_FALSE(without.downloading.back().pieces);
  EXPECT_GE(archive_bytes("1.1"), MiB) << "the pak came whole";
  EXPECT_FALSE(fs::exists(game() / ".tarnovek-staging"));
}

// Two-level tables: a small edit fetches the fine lists of the groups around it only, and pieces
// of about 8 KiB; a fine list damaged on the server fails the install before anything changes.
TEST_F(PiecesUpdate, OnlyTheChangedGroupsListsAreFetchedAndEachIsChecked) {
  const std::string base = mixed(6 * MiB, 43);
  pack("1.0", {{"data/big.pak", base}});
  ASSERT_EQ(install("1.0"), "ok");
  const std::string next = with_replaced(base, 2 * MiB, noise(10 * KiB, 44));
  pack("1.1", {{"data/big.pak", next}});
  EXPECT_TRUE(read_file(serve() / (archive("1.1") + ".manifest"))
                  .starts_with("tarnovek release manifest 4\n"));
  fs::path lists;  // the pak's: the largest
  for (const fs::path& file : fs::directory_iterator(serve() / (archive("1.1") + ".pieces"))) {
    if (file.extension() == ".lists" &&
        (lists.empty() || fs::file_size(file) > fs::file_size(lists))) {
      lists = file;
    }
  }
  ASSERT_FALSE(lists.empty());
  const std::string lists_bytes = read_file(lists);

  nginx_->forget_requests();
  ASSERT_EQ(install("1.1"), "ok");
  EXPECT_TRUE(pak() == next);
  // The edit and a piece of up to 32 KiB on each side.
  EXPECT_LE(archive_bytes("1.1"), 10 * KiB + 64 * KiB + kTailAndSlack);
  std::uint64_t fetched_lists = 0;
  for (const auto& request : nginx_->requests()) {
    if (request.uri.ends_with(".lists")) fetched_lists += request.body_bytes;
  }
  EXPECT_GT(fetched_lists, 0u);
  EXPECT_LT(fetched_lists, lists_bytes.size() / 4) << "of " << lists_bytes.size();

  // Every digest of the lists file damaged, its size kept: the lists fetched fail their check.
  fs::remove_all(game());
  ASSERT_EQ(install("1.0"), "ok");
  std::string damaged = lists_bytes;
  for (char& byte : damaged) byte = static_cast<char>(byte ^ 0x40);
  write_file(lists, damaged);
  const std::string failed = install("1.1");
  EXPECT_TRUE(failed.starts_with(
      "release check failed: the piece lists of data/big.pak do not match the release manifest: "
      "group "))
      << failed;
  EXPECT_TRUE(pak() == base);
  EXPECT_FALSE(fs::exists(game() / ".tarnovek-staging"));
}

// Releases packed before the two-level tables (text tables of about 64 KiB pieces, manifest
// format 3) still update by pieces.
TEST_F(PiecesUpdate, TheTextTablesOfEarlierReleasesAreStillRead) {
  table_format_ = "1";
  const std::string base = mixed(6 * MiB, 41);
  pack("1.0", {{"data/big.pak", base}});
  ASSERT_EQ(install("1.0"), "ok");
  const std::string next = with_replaced(base, 3 * MiB, noise(100 * KiB, 42));
  pack("1.1", {{"data/big.pak", next}});
  EXPECT_TRUE(read_file(serve() / (archive("1.1") + ".manifest"))
                  .starts_with("tarnovek release manifest 3\n"));
  nginx_->forget_requests();
  ASSERT_EQ(install("1.1"), "ok");
  EXPECT_TRUE(pak() == next);
  EXPECT_LE(archive_bytes("1.1"), 100 * KiB + kPerRegion + kTailAndSlack);
}

// A pause, and a kill, in the middle of one large file keep its whole pieces: the next install
// fetches only the rest.
TEST_F(PiecesUpdate, APauseOrAKillMidFileKeepsItsPieces) {
  const std::string base = mixed(8 * MiB, 13);
  pack("1.0", {{"data/big.pak", base}});
  const std::uint64_t archive_size = fs::file_size(serve() / archive("1.0"));

  // nginx sends ahead of what the launcher reads, so the bound is on the install that continues:
  // the half not yet read, the piece being read at the stop, and the tail.
  CountingObserver pausing;
  pausing.on_report = [&](const InstallProgress& progress) {
    if (progress.bytes_done > archive_size / 2) pausing.stop = true;
  };
  ASSERT_EQ(install(nginx_->url("/" + archive("1.0")), "1.0", pausing), kInstallPausedText);
  nginx_->forget_requests();
  ASSERT_EQ(install("1.0"), "ok");
  EXPECT_TRUE(pak() == base);
  EXPECT_LE(archive_bytes("1.0"), archive_size / 2 + 2 * 256 * KiB + kTailAndSlack);

  // The same with the launcher killed half-way: the next install continues.
  const std::string next = mixed(8 * MiB, 14);
  pack("1.1", {{"data/big.pak", next}});
  const std::uint64_t next_size = fs::file_size(serve() / archive("1.1"));
  nginx_->forget_requests();
  auto killed = tarnovek::testing::run_in_child([&] {
    CountingObserver dying;
    dying.on_report = [&](const InstallProgress& progress) {
      if (progress.bytes_done > next_size / 2) kill(getpid(), SIGKILL);
    };
    return install(nginx_->url("/" + archive("1.1")), "1.1", dying);
  });
  ASSERT_TRUE(WIFSIGNALED(killed.status)) << killed.answer;
  nginx_->forget_requests();
  ASSERT_EQ(install("1.1"), "ok");
  EXPECT_TRUE(pak() == next);
  EXPECT_LE(archive_bytes("1.1"), next_size / 2 + 2 * 256 * KiB + kTailAndSlack);
}

// The pieces found in the installed file are written into the staged file out of order, as
// the installed file is read: a pause keeps them, and the install that continues uses them even
// when the installed file is gone by then, fetching only the changed regions.
TEST_F(PiecesUpdate, PiecesCopiedBeforeAPauseAreKeptWithoutTheInstalledFile) {
  const std::string base = mixed(8 * MiB, 15);
  pack("1.0", {{"data/big.pak", base}});
  ASSERT_EQ(install("1.0"), "ok");
  std::string next = base;
  for (std::size_t at : {1 * MiB, 4 * MiB, 7 * MiB})
    next.replace(at, 20 * KiB, noise(20 * KiB, at));
  pack("1.1", {{"data/big.pak", next}, {"readme.txt", "read me 1.1"}});

  CountingObserver pausing;
  pausing.on_report = [&](const InstallProgress& progress) {
    if (progress.pieces) pausing.stop = true;
  };
  ASSERT_EQ(install(nginx_->url("/" + archive("1.1")), "1.1", pausing), kInstallPausedText);
  EXPECT_TRUE(pausing.saw_pieces);
  ASSERT_TRUE(fs::exists(game() / ".tarnovek-staging"));
  fs::remove(game() / "data/big.pak");

  nginx_->forget_requests();
  ASSERT_EQ(install("1.1"), "ok");
  EXPECT_TRUE(pak() == next);
  EXPECT_LE(archive_bytes("1.1"), 3 * kPerRegion + kTailAndSlack);
}

// Scattered edits: their ranges go several to a request where the server answers them so
// (nginx), and one to a request where it does not (a server that answers several ranges with
// the whole archive); the pak is exact either way.
TEST_F(PiecesUpdate, ScatteredEditsGoSeveralRangesToARequestWhereTheServerAnswersThem) {
  const std::string base = mixed(8 * MiB, 16);
  pack("1.0", {{"data/big.pak", base}});
  std::string next = base;
  constexpr std::size_t kEdits = 12;
  for (std::size_t k = 0; k < kEdits; ++k) {
    next.replace(k * 640 * KiB + 100 * KiB, KiB, noise(KiB, 100 + k));
  }
  pack("1.1", {{"data/big.pak", next}});

  ASSERT_EQ(install("1.0"), "ok");
  nginx_->forget_requests();
  ASSERT_EQ(install("1.1"), "ok");
  EXPECT_TRUE(pak() == next);
  std::size_t several = 0;
  std::size_t requests = 0;
  for (const auto& request : nginx_->requests()) {
    if (request.uri != "/" + archive("1.1")) continue;
    ++requests;
    if (request.range.find(',') != std::string::npos) ++several;
  }
  EXPECT_GT(several, 0u);
  EXPECT_LT(requests, kEdits) << "the tail probe and a few requests for several ranges each";

  fs::remove_all(game());
  ASSERT_EQ(install("1.0"), "ok");
  ScriptServer singles(
      {"/usr/bin/python3", TARNOVEK_RANGE_SERVER_SCRIPT, serve().string(), "ranges"});
  CountingObserver observer;
  ASSERT_EQ(install(singles.url("/" + archive("1.1")), "1.1", observer), "ok");
  EXPECT_TRUE(pak() == next);
}

// An installed file that is a FIFO, or a link to one, is not the release's file: the repair
// check, the comparison and the search for local pieces pass it by without opening it (an open
// would wait for a writer that never comes, where no pause is heard), and the install puts the
// release's file in its place. The FIFO that a link pointed to, outside the game directory,
// stays.
TEST_F(PiecesUpdate, InstalledFifosAreReplacedNeverOpened) {
  const std::string base = mixed(3 * MiB, 21);
  pack("1.0", {{"data/big.pak", base}, {"readme.txt", "read me"}});
  ASSERT_EQ(install("1.0"), "ok");
  fs::remove(game() / "data/big.pak");
  fs::remove(game() / "readme.txt");
  tarnovek::testing::FifoWatch in_place(game() / "data/big.pak", scratch() / "pak.fifo");
  tarnovek::testing::FifoWatch linked(scratch() / "outside.fifo", scratch() / "outside.watched");
  fs::create_symlink(scratch() / "outside.fifo", game() / "readme.txt");

  const std::string installed = install("1.0");
  EXPECT_EQ(in_place.stop(), 0);
  EXPECT_EQ(linked.stop(), 0);
  ASSERT_EQ(installed, "ok");
  // Read only once they are files: reading a FIFO would wait here.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(game() / "data/big.pak")));
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(game() / "readme.txt")));
  EXPECT_TRUE(pak() == base);
  EXPECT_EQ(read_file(game() / "readme.txt"), "read me");
  EXPECT_TRUE(fs::is_fifo(scratch() / "outside.fifo"));
}

// A piece table longer than the signed manifest says is read no further than a byte past that
// size (not up to the bound for any table) and fails closed.
TEST_F(PiecesUpdate, ATableLongerThanTheManifestSaysIsNotReadOn) {
  const std::string base = mixed(3 * MiB, 31);
  pack("1.0", {{"data/big.pak", base}});
  ASSERT_EQ(install("1.0"), "ok");
  pack("1.1", {{"data/big.pak", with_replaced(base, MiB, noise(10 * KiB, 32))}});
  for (const fs::path& table : fs::directory_iterator(serve() / (archive("1.1") + ".pieces"))) {
    std::ofstream(table, std::ios::app) << std::string(48 * MiB, 'x');
  }
  nginx_->forget_requests();
  EXPECT_EQ(install("1.1"),
            "release check failed: the piece table of data/big.pak does not match the release "
            "manifest");
  EXPECT_TRUE(pak() == base);
  // nginx logs the table's answer once the launcher has let go of it.
  std::optional<NginxServer::Request> table;
  while (!table) {
    for (const auto& request : nginx_->requests()) {
      if (request.uri.find(".pieces/") != std::string::npos) table = request;
    }
    if (!table) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What the sockets between nginx and the launcher hold beyond what was read.
  EXPECT_LT(table->body_bytes, 16 * MiB);
}

}  // namespace
}  // namespace tarnovek::install
