/*
 * Hashes file contents on one worker thread while the caller goes on filling buffers. next_buffer
 * hands the buffers out in rotation, hash queues the filled one, finish queues the judging of a
 * file behind its bytes, and wait_for_all collects the outcome. One mutex guards the queue, the
 * busy flags and the first failure, and one condition variable wakes both sides. Take a buffer
 * before calling hash, which refers to the one last given out.
 */
#include "delivery/release_check/background_digests.h"

#include "platform/worker_thread.h"

namespace tarnovek::install {

BackgroundDigests::BackgroundDigests(std::span<char> first_buffer)
    : more_memory_(std::make_unique_for_overwrite<char[]>((kBuffers - 1) * first_buffer.size())) {
  buffers_[0] = first_buffer;
  for (std::size_t i = 1; i < kBuffers; ++i) {
    buffers_[i] =
        std::span<char>(more_memory_.get() + (i - 1) * first_buffer.size(), first_buffer.size());
  }
  // A thread the system refuses fails the install at wait_for_all, after its rollback-safe
  // unpack, instead of ending the launcher here.
  try {
    worker_ = std::thread([this] {
      if (auto ran = platform::run_guarded([this] { run(); }); !ran) fail_all(ran.error());
    });
  } catch (const std::system_error& error) {
    fail_all(platform::thread_start_failure(error));
  }
}

BackgroundDigests::~BackgroundDigests() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundDigests::fail_all(const std::string& failure) {
  {
    std::lock_guard lock(mutex_);
    broken_ = true;
    if (first_failure_) first_failure_ = fail(failure);
    // With the worker gone nobody else would empty the queue or clear the flags, so callers
    // blocked in wait_for_all or next_buffer would wait forever.
    jobs_.clear();
    busy_.fill(false);
  }
  changed_.notify_all();
}

std::span<char> BackgroundDigests::next_buffer() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_[next_]; });
  last_given_ = next_;
  next_ = (next_ + 1) % kBuffers;
  return buffers_[last_given_];
}

void BackgroundDigests::hash(const std::shared_ptr<FileDigestCheck>& check, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    busy_[last_given_] = true;
    jobs_.push_back(Job{check, false, last_given_, size});
  }
  changed_.notify_all();
}

void BackgroundDigests::finish(const std::shared_ptr<FileDigestCheck>& check) {
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    jobs_.push_back(Job{check, true, 0, 0});
  }
  changed_.notify_all();
}

Status BackgroundDigests::wait_for_all() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty(); });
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
      // Read without the lock: the busy flag keeps next_buffer from giving this buffer out until
      // it is cleared below.
      job.check->update(buffers_[job.buffer].data(), job.size);
    }
    job.check.reset();
    lock.lock();
    // The entry leaves the queue only after its work is done, so that an empty queue tells
    // wait_for_all that no digest is still being computed.
    jobs_.pop_front();
    if (!job.judge) busy_[job.buffer] = false;
    if (!judged && first_failure_) first_failure_ = judged;
    changed_.notify_all();
  }
}

}  // namespace tarnovek::install
