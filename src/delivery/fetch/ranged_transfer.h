// The transfer of a ranged install's plan: this thread fetches the planned ranges into a queue
// of buffers, a second thread decodes them into the staging folder as they come, so the
// archive is never written to disk and memory stays at the queue's 2 MiB.
#pragma once

#include <cstdint>

#include "delivery/fetch/fetched_files.h"
#include "delivery/fetch/range_requests.h"
#include "delivery/fetch/retry_schedule.h"
#include "delivery/plan/update_plan.h"
#include "delivery/progress/install_progress.h"
#include "delivery/staging/staging_folder.h"

namespace tarnovek::install {

struct TransferEnd {
  FetchEnd end;
  // Files this transfer wrote and checked.
  std::uint64_t files_written = 0;
  // A file failed to decode or its check (a damaged archive, a file that is not the
  // manifest's): nothing fetched may be kept.
  bool unpack_failed = false;
};

// Fetches and decodes every file of `plan` (an archive of `archive_size` bytes) into
// `staging`, noting each checked file in `record` when there is one. `progress` counts the
// files `plan` holds from an earlier install as done from the first report.
TransferEnd transfer_plan(const UpdatePlan& plan, std::uint64_t archive_size,
                          const StagingFolder& staging, FetchedFilesRecord* record,
                          RangeRequests& requests, RetrySchedule& retries,
                          InstallObserver& observer, InstallProgress& progress);

}  // namespace tarnovek::install
