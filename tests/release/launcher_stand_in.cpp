// An earlier launcher for the installer's tests, packed by an installer of an older version.
// Without arguments it ends at once with exit code 0 (the real launcher, with no web view
// runtime, ends with 101), so a test can tell which of the two is installed and that the old
// one still runs. With "--hold SECONDS" it keeps running and keeps its own executable open
// for that long, or until it is ended when SECONDS is negative: a launcher that is still
// ending while its installer wants to replace it. Once it holds the file it writes "holding"
// into its working folder.
//
// Copied as msedgewebview2.exe it stands in for a helper of the web view's runtime: given
// "--user-data-dir=FOLDER" after "--hold SECONDS" (where the runtime's helpers name the data
// folder), it also holds FOLDER\lockfile open, without delete sharing, as the runtime holds
// its files there while it runs.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// Opens `path` for reading, letting others only read: nobody may write, rename or delete it.
HANDLE hold_file(const std::wstring& path, DWORD creation) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, creation,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Makes `folder` and the folders on the way to it.
void make_folders(const std::wstring& folder) {
  for (std::size_t at = folder.find(L'\\', 3); at != std::wstring::npos;
       at = folder.find(L'\\', at + 1)) {
    CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryW(folder.c_str(), nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || std::wcscmp(argv[1], L"--hold") != 0) return 0;
  wchar_t own_path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, own_path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 2;
  HANDLE own = hold_file(own_path, OPEN_EXISTING);
  if (own == INVALID_HANDLE_VALUE) return 3;
  HANDLE data = INVALID_HANDLE_VALUE;
  const std::wstring data_option = L"--user-data-dir=";
  for (int i = 3; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (!arg.starts_with(data_option)) continue;
    std::wstring folder = arg.substr(data_option.size());
    make_folders(folder);
    data = hold_file(folder + L"\\lockfile", OPEN_ALWAYS);
    if (data == INVALID_HANDLE_VALUE) return 5;
  }
  HANDLE marker = CreateFileW(L"holding", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(marker);
  long seconds = std::wcstol(argv[2], nullptr, 10);
  Sleep(seconds < 0 ? INFINITE : static_cast<DWORD>(seconds) * 1000);
  if (data != INVALID_HANDLE_VALUE) CloseHandle(data);
  CloseHandle(own);
  return 0;
}
