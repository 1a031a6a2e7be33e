/*
 * Hashes file contents on a worker thread while the caller goes on writing. Two buffers take
 * turns, and one queue carries both the hashing jobs and the closing verdict of each file, so a
 * verdict comes after the bytes queued before it. The caller fills what next_buffer gives and
 * calls hash before asking for another.
 */
#include "install/background_digests.h"

namespace tarnovek::install {

BackgroundDigests::BackgroundDigests(std::span<char> first_buffer)
    : second_memory_(std::make_unique_for_overwrite<char[]>(first_buffer.size())),
      buffers_{first_buffer, std::span<char>(second_memory_.get(), first_buffer.size())},
      worker_([this] { run(); }) {}

BackgroundDigests::~BackgroundDigests() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

std::span<char> BackgroundDigests::next_buffer() {
  std::unique_lock lock(mutex_);
  // With buffer 0 still being hashed and buffer 1 queued, the caller blocks here until the worker
  // clears busy_[0].
  changed_.wait(lock, [&] { return !busy_[next_]; });
  last_given_ = next_;
  next_ = 1 - next_;
  return buffers_[last_given_];
}

void BackgroundDigests::hash(const std::shared_ptr<FileDigestCheck>& check, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    busy_[last_given_] = true;
    jobs_.push_back(Job{check, false, last_given_, size});
  }
  changed_.notify_all();
}

void BackgroundDigests::finish(const std::shared_ptr<FileDigestCheck>& check) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{check, true, 0, 0});
  }
  changed_.notify_all();
}

Status BackgroundDigests::wait_for_all() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_[0] && !busy_[1]; });
  return first_failure_;
}

void BackgroundDigests::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // Stopping drops what is left: the install has failed or paused, and its checks no longer
    // matter.
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    lock.unlock();
    Status judged;
    if (job.judge) {
      judged = job.check->finish();
    } else {
      job.check->update(buffers_[job.buffer].data(), job.size);
    }
    job.check.reset();
    lock.lock();
    // The job leaves the queue only now, after its work, so an empty jobs_ in wait_for_all means
    // that no verdict is still being computed.
    jobs_.pop_front();
    if (!job.judge) busy_[job.buffer] = false;
    if (!judged && first_failure_) first_failure_ = judged;
    changed_.notify_all();
  }
}

}  // namespace tarnovek::install
