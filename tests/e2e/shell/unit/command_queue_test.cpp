/*
 * Checks the order, threading and shutdown behaviour of CommandQueue with a real worker and a fake
 * event loop. A handler runs off the test's thread, and its answer is posted to FakeLoop and
 * reaches the log only when the test pumps. Answers and exit requests go to the same log, so
 * comparing that one list proves their relative order. Each test creates its queue as a local, so
 * the fixture's loop, log and app outlive it.
 */
#include "shell/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnovek::shell {
namespace {

using commands::CommandCall;
using commands::CommandReply;
using nlohmann::json;

// Stands in for the event loop: tasks posted from any thread run on the test's thread when it
// pumps.
class FakeLoop {
 public:
  bool post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_one();
    return true;
  }
  // Runs posted tasks until `done` holds; false after 10 s.
  bool pump_until(const std::function<bool()>& done) {
    // One deadline covers the whole call, not each task. It is tested only while waiting, so tasks
    // already posted still run after it has passed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released before the task runs, because the task may post again and the mutex
      // is not recursive.
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(std::vector<std::string>& log) : log_(log) {}
  bool request_exit(int code) override {
    log_.push_back("exit " + std::to_string(code));
    return true;
  }
  // Aborting ends the test program at once, so an immediate exit cannot pass unnoticed as a logged
  // request would.
  [[noreturn]] void exit_now(int) override { std::abort(); }

 private:
  std::vector<std::string>& log_;
};

struct QueueTest : ::testing::Test {
  FakeLoop loop;
  std::vector<std::string> log;  // event loop side only
  RecordingApp app{log};
  LoopPoster poster() {
    return [this](std::function<void()> task) { return loop.post(std::move(task)); };
  }
  // Three outcomes get different lines: an empty optional means that no command took the call, an
  // error gives its bare text, and a value gives its JSON dump. The thread check matters because
  // the log has no lock.
  CommandQueue::Done record(std::string label) {
    return [this, label](std::optional<CommandReply> reply) {
      EXPECT_EQ(std::this_thread::get_id(), test_thread);
      if (!reply) {
        log.push_back(label + ": not handled");
      } else {
        log.push_back(label + ": " + (*reply ? (*reply)->dump() : reply->error()));
      }
    };
  }
  std::thread::id test_thread = std::this_thread::get_id();
};

TEST_F(QueueTest, RunsOneAtATimeInArrivalOrderOffTheLoop) {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  CommandHandler handler = [&](const CommandCall& call, AppHandle&) -> std::optional<CommandReply> {
    if (std::this_thread::get_id() == test_thread) overlapped = true;
    // fetch_add returns the count before the addition, so anything but 0 means that another
    // handler is still inside. The sleep below keeps that window open long enough for an overlap
    // to show.
    if (running.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running.fetch_sub(1);
    if (call.name == "unknown") return std::nullopt;
    if (call.name == "failing") return CommandReply(std::unexpect, "it failed");
    return json(call.name);
  };
  CommandQueue queue(handler, app, poster());
  for (const char* name : {"first", "unknown", "failing", "last"}) {
    queue.submit(CommandCall{name, json::object()}, record(name));
  }
  EXPECT_FALSE(queue.idle());
  ASSERT_TRUE(loop.pump_until([&] { return log.size() == 4; }));
  EXPECT_FALSE(overlapped);
  // A JSON string is dumped with its quotes, hence "first" in quotes but the error text without
  // them.
  EXPECT_EQ(log, (std::vector<std::string>{"first: \"first\"", "unknown: not handled",
                                           "failing: it failed", "last: \"last\""}));
  EXPECT_TRUE(queue.idle());
}

TEST_F(QueueTest, ExitRequestedByACommandFollowsItsAnswer) {
  CommandHandler handler = [](const CommandCall&, AppHandle& handle) {
    // The exit is requested before the handler has returned its answer, yet the log must show the
    // answer first, so the queue has to hold the request back.
    EXPECT_TRUE(handle.request_exit(0));
    return std::optional<CommandReply>(json(nullptr));
  };
  CommandQueue queue(handler, app, poster());
  queue.submit(CommandCall{"exit_app", json::object()}, record("exit_app"));
  ASSERT_TRUE(loop.pump_until([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"exit_app: null", "exit 0"}));
}

TEST_F(QueueTest, DroppedCallsNeverRunAndIdleWaitsForTheRunningAnswer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  CommandHandler handler = [&](const CommandCall&, AppHandle&) {
    ++runs;
    released.wait();
    return std::optional<CommandReply>(json(true));
  };
  CommandQueue queue(handler, app, poster());
  queue.submit(CommandCall{"long", json::object()}, record("long"));
  while (runs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The first handler has started and blocks until released, so these two are certain to be
  // waiting when drop_waiting is called.
  queue.submit(CommandCall{"second", json::object()}, record("second"));
  queue.submit(CommandCall{"third", json::object()}, record("third"));
  queue.drop_waiting();
  EXPECT_FALSE(queue.idle());  // "long" still runs
  release.set_value();
  ASSERT_TRUE(loop.pump_until([&] { return !log.empty(); }));
  EXPECT_TRUE(queue.idle());
  queue.shutdown();
  EXPECT_EQ(runs, 1);
  // Dropped calls are not answered either: their callbacks would have added lines of their own.
  EXPECT_EQ(log, (std::vector<std::string>{"long: true"}));
}

}  // namespace
}  // namespace tarnovek::shell
