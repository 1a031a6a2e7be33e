// The plan and the unpacking of arriving bytes, without a server: an archive made by Info-ZIP
// zip, its directory read from its bytes, the planned ranges fed in pieces of awkward sizes.
#include "delivery/unpack/stream_unpack.h"

#include <gtest/gtest.h>

#include <random>

#include "delivery/plan/update_plan.h"
#include "install_fixture.h"
#include "zip/archive_tail.h"

namespace tarnovek::install {
namespace {

namespace fs = std::filesystem;
using tarnovek::testing::noise;
using tarnovek::testing::read_file;
using tarnovek::testing::write_file;

class StreamUnpack : public tarnovek::testing::InstallFixture {
 protected:
  void make_client() {
    files_ = {{"bin/", ""},
              {"bin/engine.dll", noise(300'000, 1)},
              {"readme.txt", std::string(50'000, 'r')},
              {"data/big.pak", noise(3'000'000, 2)},
              {"data/small.json", "{\"a\": 1}"},
              {"empty.txt", ""},
              {"data/last.pak", noise(2'500'000, 3)}};
    make_zip("client.zip", files_);
    archive_ = read_file(serve() / "client.zip");
  }

  zip::ArchiveDirectory directory() const {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(archive_.data()), archive_.size());
    auto parse = zip::parse_archive_tail(bytes, 0, archive_.size());
    EXPECT_TRUE(parse && parse->directory);
    return *parse->directory;
  }

  UpdatePlan plan() const {
    return make_update_plan(directory(), archive_.size(), game().string());
  }

  // Feeds every range of `plan` in pieces of `piece` bytes; "ok" or the failure text.
  std::string unpack(const UpdatePlan& plan, std::size_t piece) const {
    std::vector<std::uint8_t> output(256 * 1024);
    StreamUnpacker unpacker(plan, archive_.size(), output);
    for (std::size_t r = 0; r < plan.ranges.size(); ++r) {
      for (std::uint64_t at = plan.ranges[r].begin; at < plan.ranges[r].end; at += piece) {
        std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece, plan.ranges[r].end - at));
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(archive_.data()) + at, size);
        if (auto taken = unpacker.take(r, at, bytes); !taken) return taken.error();
      }
    }
    auto finished = unpacker.finish();
    return finished ? "ok" : finished.error();
  }

  void expect_client_installed() const {
    for (const auto& [name, content] : files_) {
      if (name.ends_with('/')) continue;
      EXPECT_EQ(read_file(game() / name), content) << name;
    }
  }

  std::vector<std::pair<std::string, std::string>> files_;
  std::string archive_;
};

TEST_F(StreamUnpack, FirstInstallFetchesEverythingInOneRangeWhateverThePieces) {
  make_client();
  fs::create_directories(game());
  auto first = plan();
  EXPECT_EQ(first.kept, 0u);
  EXPECT_EQ(first.files.size(), 6u);
  EXPECT_EQ(first.folders.size(), 1u);
  ASSERT_EQ(first.ranges.size(), 1u);
  EXPECT_EQ(first.ranges[0].begin, first.files[0].span_begin);  // after the folder's entry
  // Pieces that cut local headers at every place, and pieces larger than the buffers.
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{61}}) {
    fs::remove_all(game());
    fs::create_directories(game());
    EXPECT_EQ(unpack(first, piece), "ok") << piece;
    expect_client_installed();
  }
  // Installed: nothing is left to fetch.
  auto current = plan();
  EXPECT_EQ(current.kept, 6u);
  EXPECT_TRUE(current.ranges.empty());
  EXPECT_EQ(current.fetch_bytes, 0u);
}

TEST_F(StreamUnpack, RepairFetchesOnlyTheDamagedAndMissingFiles) {
  make_client();
  fs::create_directories(game());
  ASSERT_EQ(unpack(plan(), 65536), "ok");
  write_file(game() / "keep-me.txt", "not in the archive");

  // Same size, other bytes: only the CRC-32 tells.
  std::string damaged = read_file(game() / "data/big.pak");
  damaged[1'000'000] ^= 1;
  write_file(game() / "data/big.pak", damaged);
  fs::remove(game() / "readme.txt");
  auto repair = plan();
  ASSERT_EQ(repair.files.size(), 2u);
  EXPECT_EQ(repair.files[0].target, (game() / "readme.txt").string());
  EXPECT_EQ(repair.files[1].target, (game() / "data/big.pak").string());
  // readme.txt and big.pak lie apart by engine.dll's 300 KB: one range.
  ASSERT_EQ(repair.ranges.size(), 1u);
  EXPECT_LT(repair.fetch_bytes, 3'500'000u);
  EXPECT_EQ(unpack(repair, 100'000), "ok");
  expect_client_installed();
  EXPECT_EQ(read_file(game() / "keep-me.txt"), "not in the archive");
}

TEST_F(StreamUnpack, FarApartFilesAreSeparateRanges) {
  make_client();
  fs::create_directories(game());
  ASSERT_EQ(unpack(plan(), 65536), "ok");
  // engine.dll and last.pak have big.pak's 3 MB between them.
  fs::remove(game() / "bin/engine.dll");
  write_file(game() / "data/last.pak", "short");
  auto repair = plan();
  ASSERT_EQ(repair.ranges.size(), 2u);
  EXPECT_LT(repair.fetch_bytes, 2'900'000u);
  EXPECT_EQ(unpack(repair, 30'000), "ok");
  expect_client_installed();
}

TEST_F(StreamUnpack, DamagedDataGivesTheReadersTexts) {
  make_client();
  fs::create_directories(game());
  auto first = plan();
  // A flipped byte inside big.pak's stored data: the CRC-32 at its end.
  const PlannedFile& big = first.files[2];
  ASSERT_EQ(big.target, (game() / "data/big.pak").string());
  archive_[static_cast<std::size_t>(big.span_begin) + 1000] ^= 0x55;
  EXPECT_EQ(unpack(first, 65536), "Invalid checksum");
  // A broken local header signature.
  archive_[static_cast<std::size_t>(big.span_begin)] = 'X';
  EXPECT_EQ(unpack(first, 65536), "invalid Zip archive: Invalid local file header");
  // Ranges cut short.
  auto cut = first;
  cut.ranges[0].end -= 10;
  archive_ = read_file(serve() / "client.zip");
  EXPECT_EQ(unpack(cut, 65536), "invalid Zip archive: unexpected end of file");
}

}  // namespace
}  // namespace tarnovek::install
