// The SHA-256 of the signed release check, on a second thread: the unpack fills a buffer,
// writes it to its file and hands it over to be hashed, then fills the next one meanwhile.
// The hash, a quarter of the work of an install with a fast inflate, so leaves the unpack's
// path on any machine with two cores, and memory stays flat (four fixed buffers, and only the
// checks of the files not yet hashed).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "delivery/release_check/release_check.h"
#include "platform/result.h"

namespace tarnovek::install {

class BackgroundDigests {
 public:
  // `first_buffer` is the install's own copy buffer; the others, of the same size, are made
  // here.
  explicit BackgroundDigests(std::span<char> first_buffer);
  ~BackgroundDigests();
  BackgroundDigests(const BackgroundDigests&) = delete;
  BackgroundDigests& operator=(const BackgroundDigests&) = delete;

  // The buffer to fill next, once the hashing thread has let go of it.
  std::span<char> next_buffer();

  // The first `size` bytes of the buffer last given out belong to the file checked by `check`.
  void hash(const std::shared_ptr<FileDigestCheck>& check, std::size_t size);

  // The file's last bytes have been handed over: its check is judged after them.
  void finish(const std::shared_ptr<FileDigestCheck>& check);

  // Waits until everything handed over is hashed; the first file that failed its check, in
  // the order the files were finished. A hashing thread that could not start or that failed
  // (out of memory) fails here with its text, and nothing handed over after it is hashed.
  Status wait_for_all();

 private:
  struct Job {
    std::shared_ptr<FileDigestCheck> check;
    bool judge = false;  // true: judge the check, false: hash the buffer's bytes
    std::size_t buffer = 0;
    std::size_t size = 0;
  };

  void run();
  // The hashing thread is gone with `failure`: the buffers are free and later jobs are dropped.
  void fail_all(const std::string& failure);

  // Four in turn rather than two let the unpack run on while the hashing thread waits for a
  // core (on two cores it shares them with the kernel's writeback): a signed install of the
  // benchmark client took 0.2 to 0.6 s less.
  static constexpr std::size_t kBuffers = 4;
  std::unique_ptr<char[]> more_memory_;
  std::array<std::span<char>, kBuffers> buffers_;
  std::array<bool, kBuffers> busy_{};
  std::size_t next_ = 0;
  std::size_t last_given_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool broken_ = false;
  Status first_failure_;
  std::thread worker_;
};

}  // namespace tarnovek::install
