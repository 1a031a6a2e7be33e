// The requests of an update by pieces sent side by side over the install's connections: each
// of up to `connections` threads takes the next request in file order and reads its whole
// answer into a buffer; the thread that decodes takes the answers in the same order. A far
// server's round trip is then paid once per `connections` requests, not once per request. The
// buffers of answers not yet taken stay within a budget of a few requests, so memory is
// bounded and the fetch runs only a little ahead of the decoding.
//
// Neighbouring requests go as one request for several ranges (at most 16, 2 MiB in all) while
// the server answers them with multipart/byteranges; the first answer of another kind (a 200,
// one range for all) makes every later request a single range, as every server answers those.
//
// The first request that does not come whole (a drop, a busy server, a refused range, the
// archive changed) ends the fetching side by side: the answers before it are used, and the
// caller fetches the rest one request at a time on the install's retry schedule, which knows
// what each of those cases means.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "delivery/fetch/range_requests.h"
#include "delivery/progress/stop_flag_observer.h"
#include "platform/worker_thread.h"

namespace tarnovek::install {

class SideBySideRequests {
 public:
  struct Range {
    std::uint64_t first = 0;  // archive bytes [first, last]
    std::uint64_t last = 0;
  };

  // Starts the threads (fewer when the system refuses more; none leaves every request to the
  // caller).
  SideBySideRequests(const RangeRequests& requests, std::vector<Range> ranges,
                     unsigned connections);
  // Ends the requests under way and joins the threads.
  ~SideBySideRequests();
  SideBySideRequests(const SideBySideRequests&) = delete;
  SideBySideRequests& operator=(const SideBySideRequests&) = delete;

  // What has come of request `index`'s answer so far: its first bytes, and whether that is all
  // of it, or all there will be (the request failed, or no thread will ask for it).
  struct Arrival {
    std::span<const std::uint8_t> bytes;
    bool complete = false;
    bool failed = false;
  };
  // Waits until more than `seen` bytes of answer `index` have come, or it ended, or a tenth of
  // a second passed. The bytes stay valid until release(index) or stop().
  Arrival wait_for_more(std::size_t index, std::size_t seen);
  // The caller is done with answer `index`: its buffer goes back to the budget.
  void release(std::size_t index);

  // Ends every request under way and joins the threads; the answers not taken are dropped.
  void stop();

 private:
  enum class State { waiting, fetching, complete, failed };
  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t filled = 0;  // written by its thread, read below it by the caller
    State state = State::waiting;
  };

  std::uint64_t size_of(std::size_t index) const {
    return ranges_[index].last - ranges_[index].first + 1;
  }
  void connection(const RangeRequests& requests);
  // Takes the next requests in order for one connection: [first, first + count).
  bool take(std::size_t& first, std::size_t& count);
  std::uint8_t* buffer_for(std::size_t index);
  void filled(std::size_t index, std::size_t have, bool complete);
  bool read_one(const RangeRequests& requests, std::size_t index);
  bool read_several(const RangeRequests& requests, std::size_t first, std::size_t count);

  std::vector<Range> ranges_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::uint64_t held_ = 0;  // bytes of the buffers taken and not released
  std::uint64_t budget_ = 0;
  bool stopping_ = false;
  bool singles_only_ = false;       // the server does not answer several ranges at once
  std::atomic<bool> ended_{false};  // read by the requests' waits
  FlagObserver observer_{ended_};   // the end of the fetching, as the requests' waits read it
  std::vector<std::unique_ptr<RangeRequests>> requests_;
  std::vector<std::unique_ptr<platform::WorkerThread>> threads_;
};

}  // namespace tarnovek::install
