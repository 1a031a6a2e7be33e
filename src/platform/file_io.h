// Files and folders with OS error texts. Handles close in destructors; explicit close()
// reports errors that the destructor would swallow (a full disk shows up at close on some
// file systems).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::platform {

class OutputFile {
 public:
  // Creates the file or empties it if it exists. Failure: the system's error text.
  static Result<OutputFile> create(const std::string& path);
  // Opens the file for writing after its last byte, creating it if it does not exist, so that
  // a download broken off can be continued. Failure: the system's error text.
  static Result<OutputFile> append(const std::string& path);
  // Opens the file for writing anywhere in it (write_at), creating it if it does not exist and
  // keeping what it holds, so that a file built out of order can be continued. Failure: the
  // system's error text.
  static Result<OutputFile> update(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all bytes or fails with the system's error text.
  Status write(const void* data, std::size_t size);
  Status write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  // Writes all bytes at `offset`, whatever was written before (a file opened with update();
  // a gap before it reads as zeros). Failure: the system's error text.
  Status write_at(std::uint64_t offset, const void* data, std::size_t size);
  // Waits until what was written is on the disk, not only with the system (a record that must
  // outlast a power cut). Failure: the system's error text.
  Status sync();
  // Asks the system to start writing what was written to the disk, without waiting for it, so
  // that a later sync of many files finds most of their bytes already there. Linux
  // sync_file_range; nothing elsewhere. Best effort: answers nothing.
  void start_writeback();
  Status close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

class InputFile {
 public:
  // Opens a regular file for reading, links followed. Never waits: a FIFO, socket or device
  // at the path is refused without being opened (POSIX: "not a regular file (a FIFO, socket or
  // device)"; a folder: the system's text for it). Failure: the system's error text.
  static Result<InputFile> open(const std::string& path);
  // Opens a program file for reading so that what is checked through this object is what
  // starts (start_detached with it). Windows: without write or delete sharing, so while it is
  // open nobody can change, replace or delete the file. POSIX has no such lock: the caller reads
  // and starts through this one descriptor, so a file put at the path later plays no part; a
  // FIFO at the path does not block the open. Failure: the system's error text.
  static Result<InputFile> open_program(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  Result<std::uint64_t> size() const;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) const;
  // True for a regular file (not a folder, device or FIFO). Failure: the system's error text.
  Result<bool> is_regular() const;
  // The descriptor (POSIX) or HANDLE (Windows); this object still owns it.
  std::intptr_t native_handle() const { return handle_; }

 private:
  explicit InputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Creates the folder and all missing parents; an existing folder is fine.
// Failure: the system's error text.
Status create_folders(const std::string& path);

// Reads a whole file. Failure: the system's error text.
Result<std::string> read_whole_file(const std::string& path);

// Creates or empties the file, writes every byte, closes it. Failure: the system's error text.
Status write_whole_file(const std::string& path, std::string_view bytes);

// Cuts the file to its first `size` bytes (a continued file whose tail did not check).
// Failure: the system's error text.
Status truncate_file(const std::string& path, std::uint64_t size);

// True when the file system reports attributes for the path, following links.
bool path_exists(const std::string& path);

// Lets the file be started as a program. POSIX: files unpacked from an archive or saved from a
// download carry no execute permission, so it is added wherever reading is allowed (the
// owner's 0644 becomes 0755). Windows: nothing to do. Failure: the system's error text.
Status allow_execution(const std::string& path);
// The same for an opened program file: the file that was opened, whatever lies at its path now.
Status allow_execution(const InputFile& program);

}  // namespace tarnovek::platform
