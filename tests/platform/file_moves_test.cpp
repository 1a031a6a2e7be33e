// The put-back's rename that never replaces, on the scratch folder's file system and on a FUSE
// file system that, like many FUSE and network file systems, knows no rename flags and refuses
// hard links.
#include "platform/file_moves.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fixture_files.h"
#include "fuse_mount.h"

namespace tarnovek::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class NoReplaceMove : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
    if (!GetParam()) return;
    fuse_.emplace(scratch_.path() / "backing", scratch_.path() / "fuse");
    if (!fuse_->mounted()) {
      if (!fuse_->why_not().empty()) GTEST_SKIP() << fuse_->why_not();
      GTEST_FAIL() << "no FUSE file system";
    }
    folder_ = scratch_.path() / "fuse";
  }

  testing::ScratchDir scratch_{"tarnovek-file-moves"};
  std::optional<testing::FuseMount> fuse_;  // unmounted before the scratch folder goes
  fs::path folder_;
};

TEST_P(NoReplaceMove, MovesOntoAFreeNameOnlyAndLeavesATakenOneAsItWas) {
  // Before, on the FUSE file system, a move onto a free name failed: "Operation not permitted".
  const std::string from = (folder_ / "0").string();
  const std::string to = (folder_ / "a.bin").string();
  write_file(from, "old");
  write_file(to, "in the way");
  const Status refused = move_file_without_replacing(from, to);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(to), "in the way");
  EXPECT_EQ(read_file(from), "old");
  // A link in the way is in the way too, wherever it leads.
  fs::remove(to);
  fs::create_symlink("nowhere", to);
  EXPECT_FALSE(move_file_without_replacing(from, to));
  EXPECT_TRUE(fs::is_symlink(to));

  fs::remove(to);
  ASSERT_TRUE(move_file_without_replacing(from, to));
  EXPECT_EQ(read_file(to), "old");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_FALSE(move_file_without_replacing(from, to)) << "nothing left to move";
  EXPECT_EQ(read_file(to), "old");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NoReplaceMove, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "PlainFuse" : "Local";
                         });

TEST(NoReplaceMoveOfOneFile, AFileUnderBothNamesIsMovedAndTwoSpellingsOfOneNameAreNot) {
  testing::ScratchDir scratch("tarnovek-file-moves");
  const std::string from = (scratch.path() / "0").string();
  const std::string to = (scratch.path() / "a.bin").string();
  // A move made by a link and an unlink, stopped in between: it finishes.
  write_file(to, "old");
  fs::create_hard_link(to, from);
  EXPECT_TRUE(are_one_file(from, to));
  ASSERT_TRUE(move_file_without_replacing(from, to));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(to), "old");
  EXPECT_FALSE(are_one_file(from, to));
  // One name spelt two ways is one link: never taken for two names, so never removed.
  const std::string spelt_again = (scratch.path() / "." / "a.bin").string();
  EXPECT_FALSE(are_one_file(to, spelt_again));
  EXPECT_FALSE(move_file_without_replacing(spelt_again, to));
  EXPECT_EQ(read_file(to), "old");
  // Two files with the same bytes are two files.
  write_file(from, "old");
  EXPECT_FALSE(are_one_file(from, to));
  EXPECT_FALSE(move_file_without_replacing(from, to));
  EXPECT_EQ(read_file(from), "old");
}

}  // namespace
}  // namespace tarnovek::platform
