// An earlier launcher for the installer's tests, packed by an installer of an older version.
// Without arguments it ends at once with exit code 0 (the real launcher, with no web view
// runtime, ends with 101), so a test can tell which of the two is installed and that the old
// one still runs. With "--hold SECONDS" it keeps running and keeps its own executable open
// for that long, or until it is ended when SECONDS is negative: a launcher that is still
// ending while its installer wants to replace it. Once it holds the file it writes "holding"
// into its working folder.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"--hold") == 0) {
    wchar_t own_path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, own_path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 2;
    // Read sharing only: nobody may write, rename or delete the file while it is held.
    HANDLE own = CreateFileW(own_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (own == INVALID_HANDLE_VALUE) return 3;
    HANDLE marker = CreateFileW(L"holding", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(marker);
    long seconds = std::wcstol(argv[2], nullptr, 10);
    Sleep(seconds < 0 ? INFINITE : static_cast<DWORD>(seconds) * 1000);
    CloseHandle(own);
  }
  return 0;
}
