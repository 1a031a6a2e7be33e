// The install's own threads, with their failures as values. A bare std::thread ends the
// launcher when the system refuses to start it (its constructor throws outside any handler) or
// when its work throws (an allocation that fails); the install's rollback never runs and the
// staging folder stays. Here both come back at the join as a clear failure text, and the
// install fails the usual way.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/result.h"

namespace tarnovek::platform {

// What an exception caught at a thread's edge says to the player: "out of memory", the
// system's error text of a system error, else the exception's own text.
std::string exception_text(std::exception_ptr exception);

// Runs `work` here; anything it throws comes back as its exception_text.
Status run_guarded(const std::function<void()>& work);

// The system's refusal to start a thread: "cannot start a thread: " and the system's error text.
std::string thread_start_failure(const std::system_error& error);

class WorkerThread {
 public:
  WorkerThread() = default;
  // Joins a thread still running: the work's own references must not outlive it.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts `work` on a new thread. Failure: thread_start_failure's text; nothing runs.
  Status start(std::function<void()> work);

  // Waits for the work to end; what it threw, as run_guarded says it.
  Status join();

 private:
  std::thread thread_;
  Status outcome_;
};

}  // namespace tarnovek::platform
