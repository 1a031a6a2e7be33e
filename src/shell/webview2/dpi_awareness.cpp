#include "shell/webview2/dpi_awareness.h"

namespace tarnovek::shell::webview2 {
namespace {

// Function pointers of calls that older systems (and some import libraries) lack.
using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetAwarenessFn = HRESULT(WINAPI*)(int);
using GetSystemDpiFn = UINT(WINAPI*)();

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE, as the system defines them.
const auto kPerMonitorV2 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<INT_PTR>(-4));
const auto kPerMonitorV1 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<INT_PTR>(-3));
// PROCESS_PER_MONITOR_DPI_AWARE of shcore's SetProcessDpiAwareness.
constexpr int kProcessPerMonitorAware = 2;

template <class Fn>
Fn system_function(const wchar_t* module_name, const char* name) {
  HMODULE module = GetModuleHandleW(module_name);
  // From the system folder only: never a file of that name beside the launcher.
  if (module == nullptr)
    module = LoadLibraryExW(module_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void declare_per_monitor_dpi_awareness() {
  if (auto set_context =
          system_function<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(kPerMonitorV2) || set_context(kPerMonitorV1)) return;
    // Refused with ERROR_ACCESS_DENIED when the awareness was already set: keep it.
    if (GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  if (auto set_awareness =
          system_function<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    const HRESULT set = set_awareness(kProcessPerMonitorAware);
    if (SUCCEEDED(set) || set == E_ACCESSDENIED) return;
  }
  SetProcessDPIAware();
}

UINT system_dpi() {
  if (auto get_dpi = system_function<GetSystemDpiFn>(L"user32.dll", "GetDpiForSystem")) {
    if (const UINT dpi = get_dpi(); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

int scaled_to_dpi(int length, UINT dpi) {
  return MulDiv(length, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace tarnovek::shell::webview2
