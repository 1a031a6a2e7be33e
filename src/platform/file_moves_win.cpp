#include <windows.h>

#include <optional>

#include "platform/file_moves.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"
#include "platform/win32_path_win.h"

namespace tarnovek::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Status last_error() {
  return fail(last_os_error_text());
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

DWORD remove_tree_wide(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return error;
  } else {
    DWORD first_error = 0;
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      DWORD error = 0;
      const DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A junction or folder link is removed as a link; what it points to is left alone.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          if (!RemoveDirectoryW(path.c_str())) error = GetLastError();
        } else {
          error = remove_tree_wide(path);
        }
      } else {
        if (attributes & FILE_ATTRIBUTE_READONLY) {
          SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }
        if (!DeleteFileW(path.c_str())) error = GetLastError();
      }
      if (error != 0 && first_error == 0) first_error = error;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (first_error != 0) return first_error;
  }
  if (!RemoveDirectoryW(folder.c_str())) return GetLastError();
  return 0;
}

// The volume, file index and count of names of the file or link at `path` (a link is not
// followed); nothing when it cannot be opened.
std::optional<BY_HANDLE_FILE_INFORMATION> identity_of(const std::string& path) {
  HANDLE file = CreateFileW(win32_file_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!known) return std::nullopt;
  return info;
}

}  // namespace

PathKind path_kind(const std::string& path) {
  DWORD attributes = GetFileAttributesW(win32_file_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::nothing;
  const bool plain_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return plain_folder ? PathKind::folder : PathKind::file;
}

Status check_writable(const std::string& path) {
  // The attribute is asked first: Windows refuses to write a read-only file even for an
  // administrator, and Wine, running as root, would otherwise let the open below through.
  const std::wstring wide = win32_file_path(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(os_error_text(ERROR_ACCESS_DENIED));
  }
  // Opened with the rights a write needs: a read-only file answers access denied, a file that
  // a running program holds without sharing answers a sharing violation, a folder answers
  // access denied, exactly as writing over them would.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return {};
  }
  if (is_missing(GetLastError())) return {};
  return last_error();
}

Status move_file(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win32_file_path(from).c_str(), win32_file_path(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

Status move_file_without_replacing(const std::string& from, const std::string& to) {
  if (MoveFileExW(win32_file_path(from).c_str(), win32_file_path(to).c_str(),
                  MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  const DWORD error = GetLastError();
  if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) && are_one_file(from, to)) {
    return remove_file(from);
  }
  return fail(os_error_text(static_cast<int>(error)));
}

bool are_one_file(const std::string& a, const std::string& b) {
  auto first = identity_of(a);
  auto second = identity_of(b);
  // One link only: the two paths are spellings of one name, and removing one removes the file.
  return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow && first->nNumberOfLinks > 1 &&
         !(first->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<bool> rename_on_one_file_system(const std::string& from, const std::string& to) {
  if (MoveFileExW(win32_file_path(from).c_str(), win32_file_path(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (GetLastError() == ERROR_NOT_SAME_DEVICE) return false;
  return fail(last_os_error_text());
}

std::string spelling_on_disk(const std::string& path) {
  // A wildcard would make the search below find some other file; such names are invalid on
  // Windows anyway and fail at the move.
  if (path.find_first_of("*?") != std::string::npos) return path;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(win32_file_path(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  FindClose(search);
  auto folder = folder_part(path);
  std::string name = to_utf8(found.cFileName);
  return folder ? path_join(*folder, name) : name;
}

std::string short_name_on_disk(const std::string& path) {
  const std::wstring wide = win32_file_path(path);
  std::wstring short_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetShortPathNameW(wide.c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
    if (length == 0) return "";
    if (length < short_path.size()) {
      short_path.resize(length);
      break;
    }
    short_path.resize(length);
  }
  const std::size_t slash = short_path.find_last_of(L"\\/");
  const std::wstring short_name =
      slash == std::wstring::npos ? short_path : short_path.substr(slash + 1);
  const std::size_t long_slash = wide.find_last_of(L"\\/");
  const std::wstring long_name =
      long_slash == std::wstring::npos ? wide : wide.substr(long_slash + 1);
  return short_name == long_name ? "" : to_utf8(short_name);
}

Status remove_file(const std::string& path) {
  if (!DeleteFileW(win32_file_path(path).c_str())) return last_error();
  return {};
}

Status remove_empty_folder(const std::string& path) {
  if (!RemoveDirectoryW(win32_file_path(path).c_str())) return last_error();
  return {};
}

Status remove_tree(const std::string& path) {
  std::wstring wide = win32_file_path(path);
  while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_missing(GetLastError())) return {};
    return last_error();
  }
  // A link at the top is removed as a link, as links inside are: a junction put in the
  // folder's place must not have its target's content deleted.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str())
                                                                 : DeleteFileW(wide.c_str());
    return removed ? Status{} : last_error();
  }
  DWORD error = remove_tree_wide(wide);
  if (error != 0) return fail(os_error_text(static_cast<int>(error)));
  return {};
}

}  // namespace tarnovek::platform
