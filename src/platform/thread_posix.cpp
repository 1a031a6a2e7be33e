/*
 * Runs the caller's work on a new pthread with a chosen stack size and blocks until it ends. The
 * start data stays on the caller's stack and is passed by pointer, which holds only because the
 * join comes before the return.
 */
#include <pthread.h>

#include <string>

#include "platform/os_error.h"
#include "platform/thread.h"

namespace tarnovek::platform {
namespace {

struct ThreadStart {
  std::string name;
  const std::function<void()>* work;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // Linux allows 15 bytes plus the terminator; the name only helps debuggers.
  std::string name = start->name.substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  (*start->work)();
  return nullptr;
}

}  // namespace

Status run_on_new_thread(std::size_t stack_size, std::string_view name,
                         const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  ThreadStart start{std::string(name), &work};
  pthread_t thread{};
  // A refused stack size skips the creation; rc then still holds the first error for the text
  // below.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tarnovek::platform
