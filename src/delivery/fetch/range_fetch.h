// The ranges of a plan fetched into the buffers of the queue that the decoding thread reads,
// each continued from its first byte not yet received after a drop or a passing refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "delivery/fetch/range_requests.h"
#include "delivery/fetch/retry_schedule.h"
#include "delivery/plan/update_plan.h"
#include "delivery/progress/install_progress.h"
#include "delivery/unpack/chunk_queue.h"
#include "net/http_client.h"

namespace tarnovek::install {

class RangeFetch {
 public:
  // `progress` is reported after every read and shown while a retry waits; `entries_done`
  // tells how many files are done so far.
  RangeFetch(RangeRequests& requests, RetrySchedule& retries, ChunkQueue& queue,
             InstallObserver& observer, InstallProgress& progress,
             std::function<std::uint64_t()> entries_done)
      : requests_(requests),
        retries_(retries),
        queue_(queue),
        observer_(observer),
        progress_(progress),
        entries_done_(std::move(entries_done)) {}

  // Range `index` of the plan, on the install's retry schedule. Ends failed with an empty text
  // when the decoder gave up (its failure is the cause), archive_changed when the archive
  // changed on the server.
  FetchEnd fetch(std::size_t index, const FetchRange& range);

 private:
  FetchEnd copy_body(net::HttpResponse& response, std::size_t index, std::uint64_t& position,
                     std::uint64_t end);

  RangeRequests& requests_;
  RetrySchedule& retries_;
  ChunkQueue& queue_;
  InstallObserver& observer_;
  InstallProgress& progress_;
  std::function<std::uint64_t()> entries_done_;
};

}  // namespace tarnovek::install
