#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/win32_path_win.h"

namespace tarnovek::platform {
namespace {

constexpr std::intptr_t kClosed = 0;
// Others may read, write, rename or delete the file while it is open, as with the files of
// any ordinary program; the launcher never relies on holding files exclusively.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One WriteFile / ReadFile moves at most this much (the length is a DWORD).
constexpr std::size_t kMaxChunk = 1u << 30;

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t stored(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

bool is_folder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates one folder; an existing folder counts as made. Answers 0 or the error code.
DWORD make_folder(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
  DWORD error = GetLastError();
  return is_folder(path) ? 0 : error;
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path) {
  HANDLE file = CreateFileW(win32_file_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  return OutputFile(stored(file));
}

Result<OutputFile> OutputFile::append(const std::string& path) {
  // With FILE_APPEND_DATA and no FILE_WRITE_DATA every write goes to the end of the file.
  HANDLE file = CreateFileW(win32_file_path(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  return OutputFile(stored(file));
}

Result<OutputFile> OutputFile::update(const std::string& path) {
  HANDLE file = CreateFileW(win32_file_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  return OutputFile(stored(file));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

OutputFile::~OutputFile() {
  (void)close();
}

Status OutputFile::write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min(size, kMaxChunk));
    DWORD written = 0;
    if (!WriteFile(handle_of(handle_), bytes, chunk, &written, nullptr)) {
      return fail(last_os_error_text());
    }
    bytes += written;
    size -= written;
  }
  return {};
}

Status OutputFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // The position travels with each write, as with read_at.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min(size, kMaxChunk));
    DWORD written = 0;
    if (!WriteFile(handle_of(handle_), bytes, chunk, &written, &position)) {
      return fail(last_os_error_text());
    }
    bytes += written;
    offset += written;
    size -= written;
  }
  return {};
}

Status OutputFile::sync() {
  if (!FlushFileBuffers(handle_of(handle_))) return fail(last_os_error_text());
  return {};
}

void OutputFile::start_writeback() {}

Status OutputFile::close() {
  if (handle_ == kClosed) return {};
  if (!CloseHandle(handle_of(std::exchange(handle_, kClosed)))) return fail(last_os_error_text());
  return {};
}

Result<InputFile> InputFile::open(const std::string& path) {
  // A folder cannot be opened this way (no backup semantics): it fails like a missing file.
  HANDLE file = CreateFileW(win32_file_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  return InputFile(stored(file));
}

Result<InputFile> InputFile::open_program(const std::string& path) {
  // Read sharing only: starting the program reads it too, but nobody may write, rename over
  // or delete it while it is held. A folder cannot be opened this way.
  HANDLE file = CreateFileW(win32_file_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  return InputFile(stored(file));
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != kClosed) CloseHandle(handle_of(handle_));
}

Result<std::uint64_t> InputFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(handle_), &size)) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<bool> InputFile::is_regular() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(handle_), &info)) return fail(last_os_error_text());
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         GetFileType(handle_of(handle_)) == FILE_TYPE_DISK;
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  char* bytes = static_cast<char*>(data);
  std::size_t total = 0;
  while (total < size) {
    std::uint64_t at = offset + total;
    // The position travels with each read, so reads never depend on a shared file pointer.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD chunk = static_cast<DWORD>(std::min(size - total, kMaxChunk));
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), bytes + total, chunk, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return fail(last_os_error_text());
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

Status create_folders(const std::string& path) {
  if (path.empty()) return {};
  std::wstring wide = win32_file_path(path);
  DWORD error = make_folder(wide);
  if (error == 0) return {};
  if (error != ERROR_PATH_NOT_FOUND) return fail(os_error_text(static_cast<int>(error)));
  // A parent is missing: make the parents first, then this folder. The walk ends at the
  // drive or share, which exists or makes the first creation fail with the real reason.
  auto parent = folder_part(path);
  if (!parent || parent->size() >= path.size()) return fail(os_error_text(static_cast<int>(error)));
  if (auto made = create_folders(*parent); !made) return made;
  error = make_folder(wide);
  if (error == 0) return {};
  return fail(os_error_text(static_cast<int>(error)));
}

Result<std::string> read_whole_file(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  std::string content;
  char buffer[8192];
  for (std::uint64_t offset = 0;;) {
    auto got = file->read_at(offset, buffer, sizeof buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    content.append(buffer, *got);
    offset += *got;
  }
  return content;
}

Status write_whole_file(const std::string& path, std::string_view bytes) {
  auto file = OutputFile::create(path);
  if (!file) return fail(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->close();
}

Status truncate_file(const std::string& path, std::uint64_t size) {
  HANDLE file = CreateFileW(win32_file_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  const bool cut = SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
  const std::string error = cut ? std::string() : last_os_error_text();
  CloseHandle(file);
  if (!cut) return fail(error);
  return {};
}

bool path_exists(const std::string& path) {
  std::wstring wide = win32_file_path(path);
  // Opening with no access rights follows links to their target, as the attribute query of
  // the file itself would not; backup semantics let folders open too.
  HANDLE file = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  // Files held open without sharing (the paging file) cannot be opened but do exist.
  return GetLastError() == ERROR_SHARING_VIOLATION &&
         GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status allow_execution(const std::string&) {
  return {};
}

Status allow_execution(const InputFile&) {
  return {};
}

}  // namespace tarnovek::platform
