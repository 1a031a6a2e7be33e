#include <windows.h>

#include <cstdio>
#include <utility>

#include "platform/folder_lock.h"
#include "platform/os_error.h"
#include "platform/win32_path_win.h"

namespace tarnovek::platform {
namespace {

constexpr std::intptr_t kNone = 0;

HANDLE handle_of(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

Result<std::optional<FolderLock>> FolderLock::try_take(const std::string& folder) {
  // The folder's identity, whatever the spelling: volume serial number and file index.
  HANDLE opened = CreateFileW(win32_file_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(opened, &info);
  const DWORD info_error = GetLastError();
  CloseHandle(opened);
  if (!known) return fail(os_error_text(static_cast<int>(info_error)));
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\tarnovek-install-%08lx-%08lx%08lx",
                info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  // The mutex is only a name that exists while a holder lives: it is never waited on.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    // A mutex of that name made by another account (a game folder shared between accounts) is
    // one this account may not open: another launcher holds the folder.
    if (GetLastError() == ERROR_ACCESS_DENIED) return std::optional<FolderLock>();
    return fail(last_os_error_text());
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return std::optional<FolderLock>();
  }
  return std::optional<FolderLock>(FolderLock(reinterpret_cast<std::intptr_t>(mutex)));
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

FolderLock::~FolderLock() {
  release();
}

void FolderLock::release() {
  if (handle_ != kNone) CloseHandle(handle_of(std::exchange(handle_, kNone)));
}

}  // namespace tarnovek::platform
