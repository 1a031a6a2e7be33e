/*
 * Checks the texts that tell a user about sizes and missing disk space. Sizes are decimal, and the
 * flag of `describe_size` picks the rounding direction: up for a need, down for free space.
 */
#include "text/size_text.h"

#include <gtest/gtest.h>

namespace tarnovek::text {
namespace {

// 1'234'567'890 bytes read as 1.3 GB when rounded up and 1.2 GB when rounded down; exact multiples
// such as 1000 read the same both ways.
TEST(SpaceCheck, SizesRoundTowardsTheSafeSide) {
  struct Row {
    std::uint64_t bytes;
    const char* up;
    const char* down;
  };
  const Row rows[] = {
      {0, "0 B", "0 B"},
      {999, "999 B", "999 B"},
      {1000, "1 KB", "1 KB"},
      {1001, "2 KB", "1 KB"},
      {999'999, "1000 KB", "999 KB"},
      {849'000'000, "849 MB", "849 MB"},
      {849'000'001, "850 MB", "849 MB"},
      {1'000'000'000, "1 GB", "1 GB"},
      {1'234'567'890, "1.3 GB", "1.2 GB"},
      {1'950'000'000, "2 GB", "1.9 GB"},  // rounding up carries into the whole unit
      {5'000'000'000'000'000, "5000 TB", "5000 TB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(describe_size(row.bytes, true), row.up);
    EXPECT_EQ(describe_size(row.bytes, false), row.down);
  }
}

// 120'400'000 free bytes round down to 120 MB, while a need of 120'000'001 rounds up to 121 MB.
TEST(SpaceCheck, ShortageNamesThePlaceTheNeedAndTheFreeSpace) {
  EXPECT_EQ(describe_shortage("/home/u/.cache/tarnovek", 849'000'000, 120'400'000),
            "not enough disk space in /home/u/.cache/tarnovek: 849 MB needed, 120 MB free");
  // A need just above the free space never reads as equal to it.
  EXPECT_EQ(describe_shortage("D:\\Games", 120'000'001, 120'000'000),
            "not enough disk space in D:\\Games: 121 MB needed, 120 MB free");
}

}  // namespace
}  // namespace tarnovek::text
