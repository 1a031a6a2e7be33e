#include <windows.h>

#include "platform/os_error.h"
#include "platform/thread.h"
#include "platform/wide_text_win.h"

namespace tarnovek::platform {
namespace {

struct ThreadStart {
  std::wstring name;
  const std::function<void()>* work;
};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Thread names exist from Windows 10 1607 on; older systems simply go without.
void name_this_thread(const std::wstring& name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
  if (found == nullptr) return;
  auto set_description = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(found));
  (void)set_description(GetCurrentThread(), name.c_str());
}

DWORD WINAPI thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  name_this_thread(start->name);
  (*start->work)();
  return 0;
}

}  // namespace

Status run_on_new_thread(std::size_t stack_size, std::string_view name,
                         const std::function<void()>& work) {
  ThreadStart start{to_wide(name), &work};
  // Reserve (not commit) the whole stack: the size is address space, paid for as it is used.
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, &start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return fail(last_os_error_text());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace tarnovek::platform
