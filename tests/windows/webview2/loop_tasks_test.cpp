// The shell's tasks from the worker to the window (answers, page events): run in order on the
// window's thread, and never lost with the window. Each task holds a token; the token's use
// count tells how many tasks are still alive.
#include "shell/webview2/loop_tasks.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <thread>
#include <vector>

namespace tarnovek::shell::webview2::testing {
namespace {

constexpr UINT kTaskMessage = WM_APP + 1;

LRESULT CALLBACK task_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* tasks = reinterpret_cast<LoopTasks*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kTaskMessage && tasks != nullptr) {
    tasks->run_next();
    return 0;
  }
  if (message == WM_DESTROY && tasks != nullptr) tasks->close();
  return DefWindowProcW(window, message, wparam, lparam);
}

class LoopTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = task_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"LoopTasksTestWindow";
    RegisterClassExW(&window_class);
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tasks_));
    tasks_.open(window_);
  }

  void TearDown() override {
    if (IsWindow(window_)) DestroyWindow(window_);
  }

  static void run_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  LoopTasks tasks_{kTaskMessage};
  HWND window_ = nullptr;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

TEST_F(LoopTasksTest, TasksFromOtherThreadsRunInOrderOnTheWindowsThread) {
  const DWORD window_thread = GetCurrentThreadId();
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(tasks_.post([&, i, token = token_] {
        EXPECT_EQ(GetCurrentThreadId(), window_thread);
        ran.push_back(i);
      }));
    }
  });
  worker.join();
  EXPECT_EQ(tasks_.waiting(), 3u);
  run_messages();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(tasks_.waiting(), 0u);
  EXPECT_EQ(token_.use_count(), 1);
}

TEST_F(LoopTasksTest, TasksOfAWindowThatIsGoneAreFreedUnrun) {
  bool ran = false;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tasks_.post([&ran, token = token_] { ran = true; }));
  }
  ASSERT_EQ(token_.use_count(), 4);
  // Destroyed with its messages still queued: the system drops them, the tasks are freed.
  DestroyWindow(window_);
  run_messages();
  EXPECT_FALSE(ran);
  EXPECT_EQ(tasks_.waiting(), 0u);
  EXPECT_EQ(token_.use_count(), 1);
  // Posted afterwards (a worker that finishes late): refused and freed at once.
  EXPECT_FALSE(tasks_.post([&ran, token = token_] { ran = true; }));
  EXPECT_EQ(token_.use_count(), 1);
  run_messages();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarnovek::shell::webview2::testing
