#include <windows.h>
// shellapi.h and objbase.h need the types of windows.h first.
#include <objbase.h>
#include <shellapi.h>

#include "platform/open_address.h"
#include "platform/os_error.h"
#include "platform/wide_text_win.h"

namespace tarnovek::platform {

Status open_address(const std::string& address) {
  // Some registered openers are COM objects that need an apartment on this thread. When the
  // thread already has one of another kind, that one serves as it is.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring target = to_wide(address);

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: return only once the hand-over is finished; NO_UI: failures come back as codes
  // instead of message boxes.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();  // one whole item; no parameters are passed
  info.nShow = SW_SHOWNORMAL;
  BOOL opened = ShellExecuteExW(&info);
  DWORD error = opened ? ERROR_SUCCESS : GetLastError();

  if (SUCCEEDED(com)) CoUninitialize();
  if (!opened) return fail(os_error_text(static_cast<int>(error)));
  return {};
}

}  // namespace tarnovek::platform
