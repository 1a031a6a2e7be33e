#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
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

// The folder's identity, whatever the spelling: volume serial number and file index, as hex
// digits. Nothing when it cannot be had, with the system's error code in `error`.
std::optional<std::string> folder_identity(const std::string& folder, DWORD& error) {
  HANDLE opened = CreateFileW(win32_file_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(opened, &info);
  error = GetLastError();
  CloseHandle(opened);
  if (!known) return std::nullopt;
  char identity[32];
  std::snprintf(identity, sizeof identity, "%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  return std::string(identity);
}

}  // namespace

Result<std::optional<FolderLock>> FolderLock::try_take(const std::string& folder) {
  DWORD error = 0;
  auto identity = folder_identity(folder, error);
  if (!identity) return fail(os_error_text(static_cast<int>(error)));
  const std::wstring name =
      L"Global\\tarnovek-install-" + std::wstring(identity->begin(), identity->end());
  // The mutex is only a name that exists while a holder lives: it is never waited on.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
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
  return std::optional<FolderLock>(
      FolderLock(reinterpret_cast<std::intptr_t>(mutex), std::move(*identity)));
}

Result<bool> FolderLock::is_at(const std::string& folder) const {
  DWORD error = 0;
  auto identity = folder_identity(folder, error);
  if (!identity) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    return fail(os_error_text(static_cast<int>(error)));
  }
  return *identity == identity_;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), identity_(std::move(other.identity_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
    identity_ = std::move(other.identity_);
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
