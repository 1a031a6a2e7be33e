// Reads a program's version record as Windows shows it in the file's properties:
// "file_version.exe FILE" prints "fixed A.B.C.D" (the numeric file version), then
// "ProductVersion TEXT" and "FileVersion TEXT" from its first string table. Ends with 1 when
// the file has no version record.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wide_text_win.h"

namespace {

using tarnovek::platform::to_utf8;

// One value of the string table named by `table` ("040904b0"), or "" when it has none.
std::wstring string_value(std::vector<BYTE>& record, const std::wstring& table,
                          const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  std::wstring path = L"\\StringFileInfo\\" + table + L"\\" + name;
  if (!VerQueryValueW(record.data(), path.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: file_version.exe FILE\n", stderr);
    return 2;
  }
  DWORD size = GetFileVersionInfoSizeW(argv[1], nullptr);
  std::vector<BYTE> record(size);
  if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, record.data())) {
    std::fprintf(stderr, "file_version: no version record (error %lu)\n", GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    std::printf("fixed %u.%u.%u.%u\n", unsigned{HIWORD(fixed->dwFileVersionMS)},
                unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                unsigned{LOWORD(fixed->dwFileVersionLS)});
  }
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  if (!VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(Translation)) {
    return 0;
  }
  wchar_t table[9];
  std::swprintf(table, 9, L"%04x%04x", translations->language, translations->code_page);
  for (const wchar_t* name : {L"ProductVersion", L"FileVersion"}) {
    std::printf("%s %s\n", to_utf8(name).c_str(),
                to_utf8(string_value(record, table, name)).c_str());
  }
  return 0;
}
