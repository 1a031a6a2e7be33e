// Work handed to the window's thread from any thread (a command's answer, its page events).
// The tasks are kept here and the window's message only says that one is waiting, so that
// nothing leaks when the window goes away with messages still queued (the system drops the
// messages of a destroyed window, and a task carried in one would be lost with it).
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tarnovek::shell::webview2 {

class LoopTasks {
 public:
  // `message` is what the window's procedure hands to run_next().
  explicit LoopTasks(UINT message) : message_(message) {}
  // Frees the tasks still waiting, without running them.
  ~LoopTasks() { close(); }
  LoopTasks(const LoopTasks&) = delete;
  LoopTasks& operator=(const LoopTasks&) = delete;

  // Tasks are taken from now on and run by `window`'s procedure.
  void open(HWND window);

  // Any thread. False, and the task freed unrun, when the window is gone or cannot be woken.
  bool post(std::function<void()> task);

  // The window's thread, on `message`: runs the oldest waiting task (each post sends one
  // message, so the tasks run in order between the other messages posted meanwhile).
  void run_next();

  // The window's thread, when the window is destroyed: no more tasks are taken, and those
  // still waiting are freed unrun.
  void close();

  // Tasks posted and neither run nor freed.
  std::size_t waiting() const;

 private:
  const UINT message_;
  mutable std::mutex mutex_;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tarnovek::shell::webview2
