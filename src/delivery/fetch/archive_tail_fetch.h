// The first step of a ranged install: the archive's end, fetched by a suffix range, then more
// in front of it until it holds the whole central directory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "delivery/fetch/range_requests.h"
#include "delivery/fetch/retry_schedule.h"
#include "delivery/progress/install_progress.h"
#include "platform/result.h"
#include "zip/archive_tail.h"

namespace tarnovek::install {

class ArchiveTailFetch {
 public:
  // `shown` is what the player sees while a retry waits.
  ArchiveTailFetch(RangeRequests& requests, RetrySchedule& retries, const InstallProgress& shown)
      : requests_(requests), retries_(retries), shown_(shown) {}

  // Asks for the archive's last bytes. Nothing when the answer does not allow the ranged path
  // (no ranges, no validator, a passing refusal, a body that breaks off); a failure that would
  // end the whole-archive path at once ends the install here, with its text, rather than being
  // met a second time. On success the requests know the archive's validator and size.
  Result<std::optional<net::TailProbe>> probe();

  // The central directory, parsed from the tail held so far, fetching more in front of it (on
  // the retry schedule) while it begins earlier. Ends not_ranged when the directory claims
  // more than the ranged path holds in memory; failed with "bad zip: …" for an archive whose
  // end cannot be read.
  FetchEnd read_directory(std::optional<zip::ArchiveDirectory>& directory);

 private:
  FetchEnd extend_tail(std::uint64_t first);

  RangeRequests& requests_;
  RetrySchedule& retries_;
  const InstallProgress& shown_;
  net::TailProbe probe_;
  std::vector<std::uint8_t> tail_;
};

}  // namespace tarnovek::install
