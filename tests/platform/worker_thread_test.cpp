// What an install's worker thread throws reaches its join as a failure text, instead of
// ending the launcher through std::terminate.
#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

namespace tarnovek::platform {
namespace {

TEST(WorkerThread, WhatTheWorkThrowsComesBackAtTheJoin) {
  struct Row {
    const char* name;
    std::function<void()> work;
    std::string failure;
  };
  const Row rows[] = {
      {"allocation", [] { throw std::bad_alloc(); }, "out of memory"},
      {"system error", [] { throw std::system_error(ENOSPC, std::generic_category()); },
       "No space left on device (os error 28)"},
      {"other", [] { throw std::runtime_error("decoder state lost"); }, "decoder state lost"},
      {"not an exception", [] { throw 7; }, "unknown failure"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WorkerThread thread;
    ASSERT_TRUE(thread.start(row.work));
    auto joined = thread.join();
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), row.failure);
  }
  WorkerThread quiet;
  int ran = 0;
  ASSERT_TRUE(quiet.start([&] { ++ran; }));
  EXPECT_TRUE(quiet.join());
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tarnovek::platform
