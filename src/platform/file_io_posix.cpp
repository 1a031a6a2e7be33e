/*
 * Reads, writes and resizes files and creates folders through POSIX system calls. OutputFile and
 * InputFile each own one descriptor, kept as an integer handle: a move hands it over and leaves
 * kClosed behind, and the destructor closes whatever is still held. Failures carry text made from
 * errno, so it has to be fetched before another call overwrites errno. The whole-file helpers are
 * built on the two classes, while folder creation, truncation and the existence check work on the
 * path alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace tarnovek::platform {
namespace {

// Zero is a valid descriptor, so the mark for "no file" has to be negative.
constexpr std::intptr_t kClosed = -1;

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// What InputFile::open answers for anything but a regular file: a folder as reading it would,
// the other kinds in words.
std::string not_regular_text(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return os_error_text(EISDIR);
  return "not a regular file (a FIFO, socket or device)";
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  return OutputFile(fd);
}

Result<OutputFile> OutputFile::append(const std::string& path) {
  // With O_APPEND the kernel moves to the end of the file before each write, so existing bytes
  // stay.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  return OutputFile(fd);
}

Result<OutputFile> OutputFile::update(const std::string& path) {
  // Without O_TRUNC an existing file keeps its content, and write_at can replace parts of it in
  // place.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  // Without this test a self-move would close the file it is meant to keep.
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
  // One call may take fewer bytes than asked: if 4 of 10 are accepted, the next round offers the
  // remaining 6. A size of 0 makes no system call.
  while (size > 0) {
    ssize_t written = ::write(fd_of(handle_), bytes, size);
    if (written < 0) {
      // A signal came before any byte was written, so the same range is offered again.
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Status OutputFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite leaves the descriptor's own position alone, so the offset has to be advanced by hand
    // after a partial write.
    ssize_t written = ::pwrite(fd_of(handle_), bytes, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes += written;
    offset += static_cast<std::uint64_t>(written);
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Status OutputFile::sync() {
  if (::fsync(fd_of(handle_)) != 0) return fail(last_os_error_text());
  return {};
}

void OutputFile::start_writeback() {
#if defined(__linux__)
  (void)::sync_file_range(fd_of(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Status OutputFile::close() {
  if (handle_ == kClosed) return {};
  // The handle is cleared before the call, so a failed close is not repeated by the destructor,
  // when the number may already belong to another file.
  int fd = fd_of(std::exchange(handle_, kClosed));
  if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error_text());
  return {};
}

Result<InputFile> InputFile::open(const std::string& path) {
  // The kind is asked before the open: an open for reading of a FIFO waits for a writer, and
  // even one that does not wait lets a waiting writer through. The open itself does not wait
  // either, for a FIFO put at the path in between, and its kind is asked again.
  struct stat info {};
  // A failing stat is not reported here; the open below then gives the reason.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return fail(not_regular_text(info));
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(last_os_error_text());
  // Owned from here on, so each early return below closes the descriptor.
  InputFile file(fd);
  if (::fstat(fd, &info) != 0) return fail(last_os_error_text());
  if (!S_ISREG(info.st_mode)) return fail(not_regular_text(info));
  // Reads wait for their bytes as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(last_os_error_text());
  }
  return file;
}

Result<InputFile> InputFile::open_program(const std::string& path) {
  // The kind is not checked here, so a folder or device can open too; is_regular tells them apart.
  // O_NONBLOCK stays set on this descriptor.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(last_os_error_text());
  return InputFile(fd);
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) ::close(fd_of(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != kClosed) ::close(fd_of(handle_));
}

Result<std::uint64_t> InputFile::size() const {
  struct stat info {};
  if (::fstat(fd_of(handle_), &info) != 0) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(info.st_size);
}

Result<bool> InputFile::is_regular() const {
  struct stat info {};
  if (::fstat(fd_of(handle_), &info) != 0) return fail(last_os_error_text());
  return S_ISREG(info.st_mode);
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  char* bytes = static_cast<char*>(data);
  std::size_t total = 0;
  // Only the end of the file gives a short count: 20 bytes asked at offset 90 of a 100-byte file
  // read 10, then 0, and the answer is 10.
  while (total < size) {
    ssize_t got =
        ::pread(fd_of(handle_), bytes + total, size - total, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

Status create_folders(const std::string& path) {
  if (path.empty()) return {};
  // Walk the path from the left, creating each missing component.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    // For "a/b" this stops at 1 and 3, making "a" and then "a/b". Starting at 1 keeps a leading
    // slash from giving an empty prefix.
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    // Saved because the stat below may overwrite errno.
    int error = errno;
    struct stat info {};
    // stat follows links, so a link to a folder counts as an existing folder.
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(os_error_text(error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

Result<std::string> read_whole_file(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  std::string content;
  char buffer[8192];
  for (std::uint64_t offset = 0;;) {
    auto got = file->read_at(offset, buffer, sizeof buffer);
    if (!got) return fail(got.error());
    // Reading until nothing comes, instead of asking the size first, copes with a file whose
    // length changes meanwhile.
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
  // Closed explicitly because the destructor would discard an error reported only at close.
  return file->close();
}

Status truncate_file(const std::string& path, std::uint64_t size) {
  // A size beyond the current end extends the file with zero bytes.
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return fail(last_os_error_text());
  return {};
}

bool path_exists(const std::string& path) {
  struct stat info {};
  // Links are followed, so a link whose target is gone answers false, as does any other stat
  // failure.
  return ::stat(path.c_str(), &info) == 0;
}

namespace {

// Execute permission wherever reading is allowed: the owner's 0644 becomes 0755.
mode_t with_execution(mode_t mode) {
  const mode_t readable = mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit sits two places above its execute bit: 0640 gives 0440, shifted 0110, together
  // 0750. The mask drops the file type but keeps the set-id and sticky bits.
  return (mode & 07777) | (readable >> 2);
}

}  // namespace

Status allow_execution(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(last_os_error_text());
  const mode_t wanted = with_execution(info.st_mode);
  // Skipping a needless chmod lets a program owned by another user pass when its bits are already
  // right.
  if (wanted == (info.st_mode & 07777)) return {};
  if (::chmod(path.c_str(), wanted) != 0) return fail(last_os_error_text());
  return {};
}

Status allow_execution(const InputFile& program) {
  const int fd = fd_of(program.native_handle());
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(last_os_error_text());
  const mode_t wanted = with_execution(info.st_mode);
  if (wanted == (info.st_mode & 07777)) return {};
  // Changes the file that is actually open, even if its path has since come to name another one.
  if (::fchmod(fd, wanted) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace tarnovek::platform
