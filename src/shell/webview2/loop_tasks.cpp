#include "shell/webview2/loop_tasks.h"

#include <utility>

namespace tarnovek::shell::webview2 {

void LoopTasks::open(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
}

bool LoopTasks::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (window_ == nullptr) return false;
  tasks_.push_back(std::move(task));
  // Under the lock, so that close() cannot free the queue between the push and this check.
  if (!PostMessageW(window_, message_, 0, 0)) {
    tasks_.pop_back();
    return false;
  }
  return true;
}

void LoopTasks::run_next() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Outside the lock: a task may post further tasks.
  task();
}

void LoopTasks::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    dropped.swap(tasks_);
  }
  // Freed outside the lock: a task's captures may end in code that posts again.
}

std::size_t LoopTasks::waiting() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace tarnovek::shell::webview2
