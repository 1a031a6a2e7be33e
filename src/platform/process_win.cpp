#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "platform/command_line_win.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/wide_text_win.h"

namespace tarnovek::platform {
namespace {

// Closes a handle when the scope ends, whatever path leaves it.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The task-kill tool of this Windows installation. Never a bare name: the system's search
// for a bare name starts in the launcher's own folder, where a stray file of that name could
// sit and would then run instead.
Result<std::wstring> task_kill_tool_path() {
  std::vector<wchar_t> folder(MAX_PATH);
  for (;;) {
    UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return fail(last_os_error_text());
    if (length < folder.size()) {
      return std::wstring(folder.data(), length) + L"\\taskkill.exe";
    }
    folder.resize(length + 1);
  }
}

// Reads a pipe to its end and drops what it reads (run on its own thread for stderr).
DWORD WINAPI drain_pipe(void* pipe) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  return 0;
}

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

// A pipe whose write end the child inherits and whose read end stays with us.
bool make_output_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  if (!CreatePipe(read_end.out(), write_end.out(), &attributes, 0)) return false;
  return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

Result<std::uint32_t> start_detached(const ProcessStart& start) {
  auto line = windows_command_line(start.program, start.args, start.unquoted_tail);
  if (!line) return fail(os_error_text(ERROR_INVALID_NAME));
  std::wstring program = to_wide(start.program);
  std::wstring command_line = to_wide(*line);  // CreateProcessW may write into it
  std::wstring folder = to_wide(start.working_directory);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The program is named explicitly, so the file that runs is the one at that path and no
  // search of other folders happens. No flags: the system's defaults.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    return fail(last_os_error_text());
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<std::uint32_t>(info.dwProcessId);
}

Result<std::uint32_t> start_detached(const ProcessStart& start, const InputFile&) {
  // The caller's handle, open without write or delete sharing until this returns, keeps the
  // file at the path the one that was checked; process creation only needs to read it.
  return start_detached(start);
}

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

Result<std::vector<ProcessEntry>> process_snapshot() {
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return fail(last_os_error_text());
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    entries.push_back({static_cast<std::uint32_t>(entry.th32ProcessID), to_utf8(entry.szExeFile)});
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) return fail(last_os_error_text());
  return entries;
}

bool force_end_process(std::uint32_t pid) {
  auto tool = task_kill_tool_path();
  if (!tool) return false;
  std::wstring command_line = L"\"" + *tool + L"\" /PID " + std::to_wstring(pid) + L" /F";

  SECURITY_ATTRIBUTES attributes = inheritable();
  OwnedHandle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &attributes, OPEN_EXISTING, 0, nullptr));
  OwnedHandle out_read, out_write, err_read, err_write;
  if (!null_input.valid() || !make_output_pipe(out_read, out_write) ||
      !make_output_pipe(err_read, err_write)) {
    return false;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input.get();
  startup.hStdOutput = out_write.get();
  startup.hStdError = err_write.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(tool->c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return false;
  }
  OwnedHandle process(info.hProcess);
  CloseHandle(info.hThread);
  // Our copies of the child's ends must go, or the pipes never report their end.
  null_input.reset();
  out_write.reset();
  err_write.reset();

  // Both pipes are read at once so that neither can fill up and stall the tool.
  OwnedHandle err_reader(CreateThread(nullptr, 0, drain_pipe, err_read.get(), 0, nullptr));
  drain_pipe(out_read.get());
  if (err_reader.valid()) {
    WaitForSingleObject(err_reader.get(), INFINITE);
  } else {
    drain_pipe(err_read.get());  // no second thread: the tool's error text is short
  }

  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return false;
  DWORD exit_code = 1;
  if (!GetExitCodeProcess(process.get(), &exit_code)) return false;
  return exit_code == 0;
}

}  // namespace tarnovek::platform
