#include "fifo_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnovek::testing {

FifoWatch::FifoWatch(const std::filesystem::path& path, const std::filesystem::path& second_name)
    : watched_(second_name) {
  if (::mkfifo(path.c_str(), 0644) != 0 || ::link(path.c_str(), watched_.c_str()) != 0) {
    ADD_FAILURE() << "no FIFO at " << path << ": " << std::strerror(errno);
    return;
  }
  writer_ = std::thread([this] {
    for (;;) {
      // Returns once a reader has the FIFO open: the code under test, or stop().
      const int fd = ::open(watched_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 && errno == EINTR) continue;
      if (fd >= 0) ::close(fd);
      if (stopping_) return;
      if (fd < 0) {
        ADD_FAILURE() << "the FIFO " << watched_ << " cannot be watched: " << std::strerror(errno);
        return;
      }
      ++opened_;
    }
  });
}

FifoWatch::~FifoWatch() {
  (void)stop();
}

int FifoWatch::stop() {
  if (writer_.joinable()) {
    stopping_ = true;
    // A reader of the watch's own lets the writer's last open through; it stays open until the
    // writer is gone, so an open that comes after this one is let through as well.
    const int fd = ::open(watched_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }
  return opened_;
}

}  // namespace tarnovek::testing
