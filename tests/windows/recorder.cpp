// Test program started by the Windows tests. Writes "recorded.txt" in its working folder:
// line 1 the working folder, line 2 its own path, then one line per item of its argument
// list as the C runtime parsed it; every line is the item's UTF-8 bytes in hex, so no item
// can be confused with a separator. With the single argument --wait it only sleeps a minute
// (a process to watch and end).
#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"

namespace {

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace tarnovek::platform;
  if (argc == 2 && std::wstring(argv[1]) == L"--wait") {
    Sleep(60'000);
    return 0;
  }
  std::vector<wchar_t> folder(32768);
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  std::string record = hex(to_utf8(std::wstring_view(folder.data(), length))) + "\n";
  record += hex(executable_path().value_or("?")) + "\n";
  for (int i = 0; i < argc; ++i) record += hex(to_utf8(argv[i])) + "\n";
  // Written under another name first, so that a reader never sees half a record.
  if (!write_whole_file("recorded.tmp", record)) return 2;
  return MoveFileExW(L"recorded.tmp", L"recorded.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
