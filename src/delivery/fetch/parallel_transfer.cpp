#include "delivery/fetch/parallel_transfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/fetch/segment_plan.h"
#include "delivery/progress/stop_flag_observer.h"
#include "delivery/unpack/stream_unpack.h"
#include "platform/worker_thread.h"

namespace tarnovek::install {
namespace {

// Buffers of segments fetched and not yet decoded: the connections' segments in flight and two
// more, so that the connections keep going while a decoder finishes the oldest job.
constexpr std::uint64_t kBudgetSegments = 2;
constexpr std::size_t kOutputSize = 256 * 1024;
constexpr unsigned kMostDecoders = 4;
// How often this thread shows the progress and asks whether the player paused.
constexpr auto kReportEvery = std::chrono::milliseconds(100);

enum class SegmentState {
  waiting,    // not asked for yet
  fetching,   // a connection reads it
  orphaned,   // its connection failed: this thread goes on with it
  complete,   // every byte arrived
  abandoned,  // the install stops: no byte more will come
};

struct SegmentBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint64_t filled = 0;
  std::uint64_t consumed = 0;
  SegmentState state = SegmentState::waiting;
};

// How one request for the rest of a segment ended.
struct Fetched {
  enum Kind { complete, retry, stopped, fatal } kind = complete;
  AttemptEnd retry_end = attempt_finished();  // retry: the cause
  FetchEnd end;                               // fatal: the install's end
};

class ParallelTransfer {
 public:
  ParallelTransfer(SegmentPlan cut, std::uint64_t archive_size, const StagingFolder& staging,
                   FetchedFilesRecord* record, RangeRequests& requests, RetrySchedule& retries,
                   InstallObserver& observer, InstallProgress& progress, unsigned connections)
      : cut_(std::move(cut)),
        archive_size_(archive_size),
        staging_(staging),
        record_(record),
        requests_(requests),
        retries_(retries),
        observer_(observer),
        progress_(progress),
        connections_(connections),
        buffers_(cut_.segments.size()),
        flag_observer_(stop_flag_) {
    for (std::size_t i = 0; i < cut_.segments.size(); ++i) {
      if (i == 0 || cut_.segments[i].job != cut_.segments[i - 1].job)
        job_first_segment_.push_back(i);
    }
    job_first_segment_.push_back(cut_.segments.size());
    for (const Segment& segment : cut_.segments) {
      buffer_size_ = std::max(buffer_size_, segment.end - segment.begin);
    }
    buffers_left_ = connections + kBudgetSegments;
  }

  TransferEnd run();

 private:
  std::uint64_t size_of(std::size_t s) const {
    return cut_.segments[s].end - cut_.segments[s].begin;
  }

  // Takes a buffer for segment `s`, in archive order: the segment the oldest job waits for is
  // never kept from the buffers by younger ones. The buffers are made once and passed on, so
  // memory stays at the budget. False when the install stops first.
  bool reserve(std::unique_lock<std::mutex>& lock, std::size_t s) {
    changed_.wait(lock, [&] { return stopping_ || (next_reserve_ == s && buffers_left_ > 0); });
    if (stopping_) return false;
    ++next_reserve_;
    --buffers_left_;
    if (spare_buffers_.empty()) {
      buffers_[s].bytes = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size_);
    } else {
      buffers_[s].bytes = std::move(spare_buffers_.back());
      spare_buffers_.pop_back();
    }
    return true;
  }

  Fetched fetch_rest(std::size_t s, const RangeRequests& requests, bool report_here);
  void connection();
  void decoder();
  bool decode_job(StreamUnpacker& unpacker, std::size_t job);
  void stop_all(std::unique_lock<std::mutex>&);
  TransferEnd continue_alone();

  SegmentPlan cut_;
  std::uint64_t archive_size_;
  const StagingFolder& staging_;
  FetchedFilesRecord* record_;
  RangeRequests& requests_;
  RetrySchedule& retries_;
  InstallObserver& observer_;
  InstallProgress& progress_;
  unsigned connections_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SegmentBuffer> buffers_;
  // Each job's first segment, and the end after the last job's.
  std::vector<std::size_t> job_first_segment_;
  std::uint64_t bytes_before_ = 0;  // the progress before this transfer
  std::uint64_t entries_before_ = 0;
  // The budget: buffers of the largest segment's size, made as needed, at most this many more.
  std::uint64_t buffer_size_ = 0;
  std::uint64_t buffers_left_ = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_buffers_;
  std::size_t next_segment_ = 0;
  std::size_t next_reserve_ = 0;
  std::size_t next_job_ = 0;
  unsigned connections_running_ = 0;
  bool single_ = false;                      // back off: one connection for the rest
  bool stopping_ = false;                    // paused or failed: nothing more is fetched
  std::optional<FetchEnd> fetch_end_;        // a connection's failure that ends the install
  std::optional<AttemptEnd> first_failure_;  // the request that dropped the install to one
  std::optional<std::string> decode_error_;
  std::mutex record_mutex_;

  std::atomic<bool> stop_flag_{false};
  FlagObserver flag_observer_;
  std::atomic<std::uint64_t> bytes_fetched_{0};
  std::atomic<std::uint64_t> files_written_{0};
};

// One request for segment `s` from its first byte not yet received; the bytes go into its
// buffer as they come. On this thread (`report_here`) every read is shown.
Fetched ParallelTransfer::fetch_rest(std::size_t s, const RangeRequests& requests,
                                     bool report_here) {
  const Segment& segment = cut_.segments[s];
  SegmentBuffer& buffer = buffers_[s];
  std::uint64_t filled;
  {
    std::lock_guard lock(mutex_);
    filled = buffer.filled;
  }
  if (filled == size_of(s)) return {};
  auto answer = requests.ask(segment.begin + filled, segment.end - 1);
  if (answer.archive_changed)
    return {Fetched::fatal, attempt_finished(), {FetchEnd::archive_changed, {}}};
  if (!answer.body) {
    if (!answer.end) {
      if (answer.end.error() == kInstallPausedText)
        return {Fetched::stopped, attempt_finished(), {}};
      return {Fetched::fatal, attempt_finished(), {FetchEnd::failed, answer.end.error()}};
    }
    return {Fetched::retry, std::move(answer.end), {}};
  }
  while (filled < size_of(s)) {
    if (requests.stopped()) return {Fetched::stopped, attempt_finished(), {}};
    auto got = answer.body->read(
        reinterpret_cast<char*>(buffer.bytes.get()) + filled,
        static_cast<std::size_t>(std::min<std::uint64_t>(size_of(s) - filled, 256 * 1024)));
    if (!got || *got == 0) {
      if (requests.stopped()) return {Fetched::stopped, attempt_finished(), {}};
      return {Fetched::retry,
              retry_after_drop("download read error: " +
                               (got ? std::string("error decoding response body") : got.error())),
              {}};
    }
    filled += *got;
    bytes_fetched_ += *got;
    {
      std::lock_guard lock(mutex_);
      buffer.filled = filled;
    }
    changed_.notify_all();
    if (report_here) {
      progress_.bytes_done = bytes_before_ + bytes_fetched_;
      progress_.entries_done = entries_before_ + files_written_;
      observer_.report(progress_);
    }
  }
  answer.body->finish();
  return {};
}

// One connection: segments in archive order until none is left, the install stops, or a
// request fails (then the install drops to one connection and this segment waits for it).
void ParallelTransfer::connection() {
  const RangeRequests requests = requests_.with_observer(flag_observer_);
  for (;;) {
    std::size_t s;
    {
      std::unique_lock lock(mutex_);
      if (single_ || stopping_ || next_segment_ >= cut_.segments.size()) break;
      s = next_segment_++;
      if (!reserve(lock, s)) break;
      buffers_[s].state = SegmentState::fetching;
    }
    Fetched fetched = fetch_rest(s, requests, false);
    std::unique_lock lock(mutex_);
    buffers_[s].state =
        fetched.kind == Fetched::complete ? SegmentState::complete : SegmentState::orphaned;
    if (fetched.kind == Fetched::retry) {
      // The first failure is the one the single connection waits on, as a retry of its own.
      if (!single_) first_failure_ = std::move(fetched.retry_end);
      single_ = true;
    } else if (fetched.kind == Fetched::fatal && !fetch_end_) {
      fetch_end_ = fetched.end;
    }
    // Once stopping, no one goes on with it: its decoder ends after the last byte that came.
    if (fetched.kind == Fetched::fatal || stopping_) stop_all(lock);
    changed_.notify_all();
    if (fetched.kind != Fetched::complete) break;
  }
  std::lock_guard lock(mutex_);
  --connections_running_;
  changed_.notify_all();
}

void ParallelTransfer::stop_all(std::unique_lock<std::mutex>&) {
  stopping_ = true;
  stop_flag_ = true;
  // A segment being read is given up by its connection after its last read: all is decoded.
  for (SegmentBuffer& buffer : buffers_) {
    if (buffer.state == SegmentState::waiting || buffer.state == SegmentState::orphaned)
      buffer.state = SegmentState::abandoned;
  }
  changed_.notify_all();
}

// Decodes job `job` segment by segment as its bytes arrive. False when its bytes stopped
// coming (the install stops) or the decoding failed (decode_error_ says so).
bool ParallelTransfer::decode_job(StreamUnpacker& unpacker, std::size_t job) {
  for (std::size_t s = job_first_segment_[job]; s < job_first_segment_[job + 1]; ++s) {
    SegmentBuffer& buffer = buffers_[s];
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return buffer.filled > buffer.consumed || buffer.state == SegmentState::complete ||
               buffer.state == SegmentState::abandoned || decode_error_;
      });
      if (decode_error_) return false;
      if (buffer.filled == buffer.consumed) {
        if (buffer.state == SegmentState::abandoned) return false;
        if (buffer.state == SegmentState::complete) break;
        continue;
      }
      const std::uint64_t from = buffer.consumed;
      const std::uint64_t to = buffer.filled;
      lock.unlock();
      // The connection writes only beyond `filled`: these bytes stay as they are.
      Status taken =
          unpacker.take(job, cut_.segments[s].begin + from,
                        {buffer.bytes.get() + from, static_cast<std::size_t>(to - from)});
      lock.lock();
      buffer.consumed = to;
      if (!taken) {
        if (!decode_error_) decode_error_ = taken.error();
        stop_all(lock);
        return false;
      }
    }
    std::lock_guard lock(mutex_);
    spare_buffers_.push_back(std::move(buffer.bytes));
    ++buffers_left_;
    changed_.notify_all();
  }
  return true;
}

// One decoding thread: whole jobs in archive order, each with an unpacker of its own state.
void ParallelTransfer::decoder() {
  auto output = std::make_unique_for_overwrite<std::uint8_t[]>(kOutputSize);
  auto make_unpacker = [&] {
    return std::make_unique<StreamUnpacker>(
        cut_.jobs, archive_size_, std::span(output.get(), kOutputSize),
        [this](const PlannedFile& file) { return staging_.staged_file(file.index); },
        [this](const PlannedFile& file) {
          if (record_ != nullptr) {
            std::lock_guard lock(record_mutex_);
            record_->add(file.index, file.record);
          }
          ++files_written_;
        });
  };
  auto unpacker = make_unpacker();
  for (;;) {
    std::size_t job;
    {
      std::lock_guard lock(mutex_);
      if (decode_error_ || next_job_ >= cut_.jobs.ranges.size()) break;
      job = next_job_++;
    }
    Status ran;
    bool whole = false;
    ran = platform::run_guarded([&] { whole = decode_job(*unpacker, job); });
    if (!ran) {
      std::unique_lock lock(mutex_);
      if (!decode_error_) decode_error_ = ran.error();
      stop_all(lock);
      break;
    }
    // A job cut short leaves its unpacker in the middle of a file: the next job starts afresh.
    if (!whole) unpacker = make_unpacker();
  }
  // Every file this thread wrote must have matched its row.
  Status finished = unpacker->finish_ranges();
  std::unique_lock lock(mutex_);
  if (!finished && !decode_error_ && !stopping_) {
    decode_error_ = finished.error();
    stop_all(lock);
  }
}

// After a failed request: this thread alone fetches every segment not yet complete, in order,
// on the retry schedule.
TransferEnd ParallelTransfer::continue_alone() {
  TransferEnd result;
  for (std::size_t s = 0; s < cut_.segments.size(); ++s) {
    {
      std::unique_lock lock(mutex_);
      if (stopping_) break;
      if (buffers_[s].state == SegmentState::complete) continue;
      if (buffers_[s].state == SegmentState::waiting && !reserve(lock, s)) break;
      buffers_[s].state = SegmentState::fetching;
    }
    FetchEnd end;
    Status fetched = retries_.repeat(
        [&]() -> AttemptEnd {
          // The failed request counts as this segment's first attempt: the schedule waits
          // before asking again, as it would have on one connection.
          if (first_failure_) {
            AttemptEnd failed = std::move(*first_failure_);
            first_failure_.reset();
            return failed;
          }
          if (observer_.stop_requested()) return fail(kInstallPausedText);
          Fetched once = fetch_rest(s, requests_, true);
          if (once.kind == Fetched::retry) return std::move(once.retry_end);
          if (once.kind == Fetched::stopped) return fail(kInstallPausedText);
          if (once.kind == Fetched::fatal) {
            end = once.end;
            if (end.kind == FetchEnd::failed) return fail(end.text);
          }
          return attempt_finished();
        },
        [this] { return progress_; });
    std::unique_lock lock(mutex_);
    if (!fetched) end = {FetchEnd::failed, fetched.error()};
    if (end.kind != FetchEnd::done) {
      if (!fetch_end_) fetch_end_ = end;
      buffers_[s].state = SegmentState::orphaned;
      stop_all(lock);
      break;
    }
    buffers_[s].state = SegmentState::complete;
    changed_.notify_all();
  }
  return result;
}

TransferEnd ParallelTransfer::run() {
  TransferEnd result;
  bytes_before_ = progress_.bytes_done;
  entries_before_ = progress_.entries_done;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t decoder_count =
      std::min<std::size_t>({std::min(cores, kMostDecoders), cut_.jobs.ranges.size()});
  std::vector<platform::WorkerThread> decoders(decoder_count);
  std::size_t decoders_started = 0;
  for (auto& thread : decoders) {
    Status started = thread.start([this] { decoder(); });
    if (!started) {
      if (decoders_started == 0) {
        result.end = {FetchEnd::failed, started.error()};
        return result;
      }
      break;
    }
    ++decoders_started;
  }
  const std::size_t connection_count = std::min<std::size_t>(connections_, cut_.segments.size());
  std::vector<platform::WorkerThread> fetchers(connection_count);
  for (auto& thread : fetchers) {
    {
      std::lock_guard lock(mutex_);
      ++connections_running_;
    }
    if (!thread.start([this] { connection(); })) {
      // Fewer connections fetch the same segments; with none, this thread fetches alone.
      std::lock_guard lock(mutex_);
      --connections_running_;
      single_ = true;
      break;
    }
  }

  // While the connections run: the progress ten times a second, and the player's pause.
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kReportEvery, [&] { return connections_running_ == 0; });
    const bool all_ended = connections_running_ == 0;
    lock.unlock();
    progress_.bytes_done = bytes_before_ + bytes_fetched_;
    progress_.entries_done = entries_before_ + files_written_;
    observer_.report(progress_);
    if (observer_.stop_requested()) {
      std::unique_lock stop_lock(mutex_);
      if (!fetch_end_) fetch_end_ = FetchEnd{FetchEnd::failed, kInstallPausedText};
      stop_all(stop_lock);
    }
    if (all_ended) break;
  }
  for (auto& thread : fetchers) (void)thread.join();
  bool alone;
  {
    std::lock_guard lock(mutex_);
    alone = single_ && !stopping_;
  }
  if (alone) continue_alone();
  {
    std::unique_lock lock(mutex_);
    // Nothing more will be fetched: decoders waiting for bytes that will not come end.
    for (SegmentBuffer& buffer : buffers_) {
      if (buffer.state != SegmentState::complete) buffer.state = SegmentState::abandoned;
    }
    changed_.notify_all();
  }
  std::optional<std::string> thread_failure;
  for (std::size_t i = 0; i < decoders_started; ++i) {
    if (auto joined = decoders[i].join(); !joined && !thread_failure)
      thread_failure = joined.error();
  }
  result.files_written = files_written_;
  progress_.bytes_done = bytes_before_ + bytes_fetched_;
  progress_.entries_done = entries_before_ + files_written_;
  observer_.report(progress_);
  if (decode_error_ || thread_failure) {
    result.unpack_failed = true;
    result.end = {FetchEnd::failed, decode_error_ ? *decode_error_ : *thread_failure};
    return result;
  }
  if (fetch_end_) {
    result.end = *fetch_end_;
    return result;
  }
  if (files_written_ != cut_.jobs.files.size()) {
    result.unpack_failed = true;
    result.end = {FetchEnd::failed, "invalid Zip archive: unexpected end of file"};
  }
  return result;
}

}  // namespace

TransferEnd transfer_in_parallel(SegmentPlan cut, std::uint64_t archive_size,
                                 const StagingFolder& staging, FetchedFilesRecord* record,
                                 RangeRequests& requests, RetrySchedule& retries,
                                 InstallObserver& observer, InstallProgress& progress,
                                 unsigned connections) {
  return ParallelTransfer(std::move(cut), archive_size, staging, record, requests, retries,
                          observer, progress, connections)
      .run();
}

}  // namespace tarnovek::install
