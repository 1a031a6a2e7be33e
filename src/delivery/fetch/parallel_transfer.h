// The transfer of a ranged install's plan over several connections at once, decoded on several
// threads. The plan is cut into jobs and segments (segment_plan.h): up to `connections` threads
// fetch segments in archive order, each by one single-range request, into buffers of a fixed
// budget; decoding threads (one per core, at most four) take whole jobs in archive order and
// decode each job's segments as their bytes arrive. The budget bounds both memory and how far
// the fetch runs ahead of the oldest job still decoding, so one slow connection holds the
// others back by that much at most.
//
// The first request that fails on the way (a drop, a busy server's 429 or 503, a refused range)
// drops the install to one connection: the other connections finish the segment they fetch and
// end, and this thread fetches everything left, each segment continued from its first byte not
// yet received, on the install's retry schedule as a single connection always did. A pause ends
// every request within a read; what arrived whole is still decoded, so every file whose bytes
// all came is kept for the next install.
#pragma once

#include "delivery/fetch/ranged_transfer.h"
#include "delivery/fetch/segment_plan.h"

namespace tarnovek::install {

// `cut` is the plan cut for `requests.segment_size()`; the progress counts its bytes.
TransferEnd transfer_in_parallel(SegmentPlan cut, std::uint64_t archive_size,
                                 const StagingFolder& staging, FetchedFilesRecord* record,
                                 RangeRequests& requests, RetrySchedule& retries,
                                 InstallObserver& observer, InstallProgress& progress,
                                 unsigned connections);

}  // namespace tarnovek::install
