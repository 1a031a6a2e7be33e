// A FIFO that tells whether anyone opened it for reading. Such an open waits until a writer
// comes, so code that opens installed files without looking at their kind would hang on one; a
// thread of the watch plays that writer, again and again, and counts each reader that let its
// open through. No clock is involved: the count is exact whatever the machine's speed.
#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace tarnovek::testing {

class FifoWatch {
 public:
  // Makes the FIFO at `path` (its folder must exist) and starts watching it through
  // `second_name`, a hard link on the same file system, so that a FIFO moved or removed from
  // `path` is still watched.
  FifoWatch(const std::filesystem::path& path, const std::filesystem::path& second_name);
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;
  ~FifoWatch();

  // Ends the watch and answers how many times the FIFO was opened for reading.
  int stop();

 private:
  std::filesystem::path watched_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> opened_{0};
  std::thread writer_;
};

}  // namespace tarnovek::testing
