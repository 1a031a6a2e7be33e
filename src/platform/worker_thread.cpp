#include "platform/worker_thread.h"

#include <new>
#include <system_error>

#include "platform/os_error.h"

namespace tarnovek::platform {
namespace {

// A thread library may report an errno value (the generic category) where the system's own
// codes differ from errno (Windows); each is worded by the table it belongs to.
std::string system_error_text(const std::system_error& error) {
  const std::error_code code = error.code();
  if (code.category() == std::system_category()) return platform::os_error_text(code.value());
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace

std::string exception_text(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::system_error& error) {
    return system_error_text(error);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

Status run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    return fail(exception_text(std::current_exception()));
  }
  return {};
}

std::string thread_start_failure(const std::system_error& error) {
  return "cannot start a thread: " + system_error_text(error);
}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.join();
}

Status WorkerThread::start(std::function<void()> work) {
  try {
    // The outcome is written before the thread ends and read only after the join.
    thread_ = std::thread([this, work = std::move(work)] { outcome_ = run_guarded(work); });
  } catch (const std::system_error& error) {
    return fail(thread_start_failure(error));
  } catch (...) {
    return fail("cannot start a thread: " + exception_text(std::current_exception()));
  }
  return {};
}

Status WorkerThread::join() {
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

}  // namespace tarnovek::platform
