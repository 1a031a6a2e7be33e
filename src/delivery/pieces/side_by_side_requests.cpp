/*
 * Fetches a list of byte ranges on several threads and hands the answers to a caller that reads
 * them by index. Each thread loops in connection(): take() claims the next ranges once the budget
 * has room, read_one() or read_several() fills a buffer for each, and filled() announces the
 * progress. The caller follows with wait_for_more() and gives each buffer back with release(),
 * which lets take() go on. One mutex guards the slots and counters, and one condition variable
 * carries the wake-ups in both directions. stopping_ ends the claiming of ranges, while ended_
 * also reaches the requests under way.
 */
#include "delivery/pieces/side_by_side_requests.h"

#include <algorithm>
#include <chrono>

#include "delivery/pieces/byteranges_reader.h"
#include "delivery/pieces/piece_plan.h"

namespace tarnovek::install {
namespace {

// Answers held beyond those being read: the connections keep going while one is decoded.
constexpr std::uint64_t kSpareAnswers = 2;
constexpr auto kTickEvery = std::chrono::milliseconds(100);
// Ranges asked for in one request, while the server answers several at once: enough to take a
// far server's round trips for scattered edits down by an order of magnitude, few enough for
// any server's limit on a request's head.
constexpr std::size_t kMostRangesPerRequest = 16;

}  // namespace

SideBySideRequests::SideBySideRequests(const RangeRequests& requests, std::vector<Range> ranges,
                                       unsigned connections)
    : ranges_(std::move(ranges)), slots_(ranges_.size()) {
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < ranges_.size(); ++i) largest = std::max(largest, size_of(i));
  // Set before the first thread starts, as take() reads it. With 4 connections and no range above
  // the 2 MiB of a request, it is 6 times 2, or 12 MiB.
  budget_ = (connections + kSpareAnswers) * std::max(largest, kPieceRequestBytes);
  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>(connections, ranges_.size()));
  for (unsigned t = 0; t < threads; ++t) {
    // Each thread has its own requests, held by pointer so that the reference it runs on stays
    // valid while the vector grows.
    requests_.push_back(std::make_unique<RangeRequests>(requests.with_observer(observer_)));
    auto thread = std::make_unique<platform::WorkerThread>();
    const RangeRequests& own = *requests_.back();
    // A thread the system refuses leaves its share to the others.
    if (thread->start([this, &own] { connection(own); })) threads_.push_back(std::move(thread));
  }
}

SideBySideRequests::~SideBySideRequests() {
  stop();
}

void SideBySideRequests::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ended_ = true;
  changed_.notify_all();
  // A thread's failure (it could not allocate a buffer) already marked its request failed.
  for (auto& thread : threads_) (void)thread->join();
  threads_.clear();
}

bool SideBySideRequests::take(std::size_t& first, std::size_t& count) {
  std::unique_lock lock(mutex_);
  // With nothing held the next range passes whatever its size, so the threads cannot all wait for
  // a release that will never come.
  changed_.wait(lock, [&] {
    return stopping_ || next_ >= ranges_.size() || held_ == 0 || held_ + size_of(next_) <= budget_;
  });
  if (stopping_ || next_ >= ranges_.size()) return false;
  first = next_;
  count = 0;
  const std::size_t most = singles_only_ ? 1 : kMostRangesPerRequest;
  std::uint64_t bytes = 0;
  // The first range is taken regardless; the others must fit both the request and the budget.
  // Ranges of 1, 0.5 and 0.75 MiB give a count of 2, since the third would make 2.25 MiB.
  while (next_ < ranges_.size() && count < most &&
         (count == 0 ||
          (bytes + size_of(next_) <= kPieceRequestBytes && held_ + size_of(next_) <= budget_))) {
    bytes += size_of(next_);
    held_ += size_of(next_);
    slots_[next_].state = State::fetching;
    ++next_;
    ++count;
  }
  return true;
}

void SideBySideRequests::connection(const RangeRequests& requests) {
  for (std::size_t first = 0, count = 0; take(first, count);) {
    bool whole = false;
    // An allocation that fails is a failed request like any other.
    (void)platform::run_guarded([&] {
      whole = count == 1 ? read_one(requests, first) : read_several(requests, first, count);
    });
    if (whole) continue;
    std::lock_guard lock(mutex_);
    for (std::size_t i = first; i < first + count; ++i) {
      if (slots_[i].state != State::complete) slots_[i].state = State::failed;
    }
    // ended_ stays unset here, so the other threads finish what they already claimed; only
    // unclaimed ranges are given up.
    stopping_ = true;
    changed_.notify_all();
    return;
  }
}

std::uint8_t* SideBySideRequests::buffer_for(std::size_t index) {
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size_of(index));
  std::uint8_t* bytes = buffer.get();
  std::lock_guard lock(mutex_);
  slots_[index].bytes = std::move(buffer);
  return bytes;
}

void SideBySideRequests::filled(std::size_t index, std::size_t have, bool complete) {
  {
    std::lock_guard lock(mutex_);
    // The bytes were written before this lock was taken, so a caller that reads the count under it
    // sees them, and later reads write only past that count.
    slots_[index].filled = have;
    if (complete) slots_[index].state = State::complete;
  }
  changed_.notify_all();
}

bool SideBySideRequests::read_one(const RangeRequests& requests, std::size_t index) {
  const Range& range = ranges_[index];
  const std::size_t size = static_cast<std::size_t>(size_of(index));
  std::uint8_t* bytes = buffer_for(index);
  auto answer = requests.ask(range.first, range.last);
  if (!answer.body) return false;
  for (std::size_t have = 0; have < size;) {
    auto got = answer.body->read(reinterpret_cast<char*>(bytes) + have, size - have);
    if (!got || *got == 0) return false;
    have += *got;
    filled(index, have, false);
  }
  answer.body->finish();
  filled(index, size, true);
  return true;
}

bool SideBySideRequests::read_several(const RangeRequests& requests, std::size_t first,
                                      std::size_t count) {
  std::string list;
  for (std::size_t i = first; i < first + count; ++i) {
    if (!list.empty()) list += ',';
    list += std::to_string(ranges_[i].first) + "-" + std::to_string(ranges_[i].last);
  }
  auto response = requests.ask_several(list);
  const auto boundary =
      response ? byteranges_boundary(response->headers().content_type) : std::nullopt;
  if (!boundary) {
    // A request with no answer at all also lands here and is asked again range by range, unless a
    // stop ended it.
    if (ended_) return false;
    // Not several parts: from now on one range a request, these too.
    response.reset();
    {
      std::lock_guard lock(mutex_);
      singles_only_ = true;
    }
    for (std::size_t i = first; i < first + count; ++i) {
      if (!read_one(requests, i)) return false;
    }
    return true;
  }
  ByterangesReader parts(*response, *boundary);
  for (std::size_t i = first; i < first + count; ++i) {
    const Range& range = ranges_[i];
    const std::size_t size = static_cast<std::size_t>(size_of(i));
    std::uint8_t* bytes = buffer_for(i);
    if (!parts.next_part(range.first, range.last, requests.total())) return false;
    for (std::size_t have = 0; have < size;) {
      auto got = parts.read(reinterpret_cast<char*>(bytes) + have, size - have);
      if (!got || *got == 0) return false;
      have += *got;
      filled(i, have, false);
    }
    // Each range completes on its own, so those before a broken part can still be used.
    filled(i, size, true);
  }
  response->finish();
  return true;
}

SideBySideRequests::Arrival SideBySideRequests::wait_for_more(std::size_t index, std::size_t seen) {
  std::unique_lock lock(mutex_);
  // A range nobody claimed has ended only when no thread will claim it; one being fetched still
  // gets its result from its thread, even while stopping.
  auto ended = [&] {
    const State state = slots_[index].state;
    return state == State::complete || state == State::failed ||
           (state == State::waiting && (stopping_ || threads_.empty()));
  };
  changed_.wait_for(lock, kTickEvery, [&] { return ended() || slots_[index].filled > seen; });
  const Slot& slot = slots_[index];
  Arrival arrival;
  arrival.bytes = {slot.bytes.get(), slot.filled};
  arrival.complete = slot.state == State::complete;
  arrival.failed = !arrival.complete && ended();
  return arrival;
}

void SideBySideRequests::release(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    slots_[index].bytes.reset();
    // take() added this size when it claimed the range, so release a claimed range at most once:
    // another call would take the unsigned count too low.
    held_ -= size_of(index);
  }
  changed_.notify_all();
}

}  // namespace tarnovek::install
