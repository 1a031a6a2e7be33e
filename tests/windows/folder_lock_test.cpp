// The lock an install holds on its game directory, through the Win32 layer: one holder at a
// time, whatever the folder is called (letter case, a trailing separator, the other slash), and
// free again once the holder lets go.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "test_support.h"

namespace tarnovek::platform {
namespace {

TEST(FolderLock, OneHolderUnderEverySpellingUntilItLetsGo) {
  // Before: nothing kept a second install out of a game directory.
  wintest::TempFolder folder("Game Dir");
  ASSERT_TRUE(create_folders(folder / "Game"));
  const std::string game = folder / "Game";
  std::string upper = game;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string slashes = game;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');

  auto held = FolderLock::try_take(game);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(*held);
  for (const std::string& spelling : {game, upper, game + "\\", slashes}) {
    auto second = FolderLock::try_take(spelling);
    ASSERT_TRUE(second) << spelling << ": " << second.error();
    EXPECT_FALSE(*second) << spelling;
  }
  // Another folder is another lock.
  auto other = FolderLock::try_take(folder.path());
  ASSERT_TRUE(other && *other);

  held->reset();
  auto again = FolderLock::try_take(upper);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

TEST(FolderLock, KnowsWhetherItsFolderIsStillTheOneAtThePath) {
  wintest::TempFolder folder;
  const std::string game = folder / "Game";
  ASSERT_TRUE(create_folders(game));
  auto held = FolderLock::try_take(game);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->is_at(game), true);
  // Removed while held, as a holder removes the game directory that an install left empty. (A
  // folder made there again may get the same file index, and so the same lock.)
  ASSERT_TRUE(remove_empty_folder(game));
  EXPECT_EQ((*held)->is_at(game), false);
}

TEST(FolderLock, AMissingFolderIsTheSystemsErrorText) {
  wintest::TempFolder folder;
  auto missing = FolderLock::try_take(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
}

}  // namespace
}  // namespace tarnovek::platform
