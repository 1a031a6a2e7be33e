// The start sequence's thread with its own stack size.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarnovek::platform {
namespace {

// Uses about 6 MiB of stack: more than a default thread has, less than 8 MiB. The frame is
// probed page by page, so a stack that is too small ends the process instead of passing.
[[gnu::noinline]] int deep_frame() {
  volatile char block[6 << 20];
  std::memset(const_cast<char*>(block), 1, sizeof block);
  return block[0] + block[sizeof block - 1];
}

TEST(Thread, RunsWorkOnAnEightMebibyteStack) {
  int result = 0;
  auto ran = run_on_new_thread(8u << 20, "app-context", [&] { result = deep_frame(); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(result, 2);
}

}  // namespace
}  // namespace tarnovek::platform
