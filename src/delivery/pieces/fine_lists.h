// The fine lists of the groups that the installed files do not hold, fetched from the lists file
// beside a top table of format 2: neighbouring lists by one range, the ranges side by side over
// the install's connections (several a request where the server answers so), one at a time on
// the install's retry schedule after any failure. Every range is bounded by the sizes the top
// table names, and the file is asked for without If-Range: each answer must carry exactly the
// bytes asked for of the lists file's size.
#pragma once

#include <cstdint>
#include <vector>

#include "delivery/fetch/range_requests.h"
#include "delivery/fetch/retry_schedule.h"
#include "delivery/pieces/grouped_table.h"

namespace tarnovek::install {

// Lists closer than this in the lists file are fetched by one range with what lies between.
inline constexpr std::uint64_t kListMergeGap = 1024;

// The bytes of each group in `wanted` (in table order), by group index: lists[g]. Counts the
// bytes in `progress` as they arrive and adds them to `fetched`. Failure: "download error: …",
// "download failed: HTTP …", kInstallPausedText.
Result<std::vector<std::vector<std::uint8_t>>> fetch_fine_lists(
    const RangeRequests& requests, RetrySchedule& retries, const GroupedTable& table,
    const std::vector<std::size_t>& wanted, InstallProgress& progress, InstallObserver& observer,
    std::uint64_t& fetched);

}  // namespace tarnovek::install
