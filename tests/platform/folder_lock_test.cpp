// The install's lock on a folder on a real disk: it tells whether the folder it holds is still
// the one at the path, which a holder that removes the folder before letting go depends on.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_files.h"

namespace tarnovek::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, KnowsWhetherItsFolderIsStillTheOneAtThePath) {
  tarnovek::testing::ScratchDir scratch;
  const std::string game = (scratch.path() / "game").string();
  fs::create_directory(game);
  auto held = FolderLock::try_take(game);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->is_at(game), true);

  // Removed while held, as a holder removes the game directory that an install left empty.
  fs::remove(game);
  EXPECT_EQ((*held)->is_at(game), false);
  // Another folder made at the path: a lock of its own, free although the removed one is held.
  fs::create_directory(game);
  EXPECT_EQ((*held)->is_at(game), false);
  auto fresh = FolderLock::try_take(game);
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ((*fresh)->is_at(game), true);
}

}  // namespace
}  // namespace tarnovek::platform
