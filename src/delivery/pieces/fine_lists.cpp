/*
 * Turns the wanted groups into merged byte ranges, fetches them and cuts the answers back into one
 * list per group. With several ranges and connections, side-by-side requests are tried first; from
 * the first range that fails, the rest go through fetch_alone() and the shared RetrySchedule. Both
 * ways fill `answers` at the range's own index, so the cutting at the end does not depend on how a
 * range came.
 */
#include "delivery/pieces/fine_lists.h"

#include <cstring>
#include <optional>
#include <string>

#include "delivery/pieces/side_by_side_requests.h"

namespace tarnovek::install {
namespace {

// The most one range asks for: a few requests' worth, so that connections share the lists.
constexpr std::uint64_t kMostListRange = 512 * 1024;

struct ListRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;  // one past the last byte
  std::vector<std::size_t> groups;
};

// Joins a list to the range before it while the gap and the joined length stay within their
// limits. Lists at [0, 300) and [1000, 1400) become one range [0, 1400), which also brings the 700
// bytes between them. The gap is unsigned: a list that starts before the last range's end wraps to
// a huge gap and opens a new range, so `wanted` should follow the file's order. A list longer than
// kMostListRange gets a range of its own, uncut.
std::vector<ListRange> plan_ranges(const GroupedTable& table,
                                   const std::vector<std::size_t>& wanted) {
  std::vector<ListRange> ranges;
  for (std::size_t g : wanted) {
    const PieceGroup& group = table.groups[g];
    const std::uint64_t end = group.list_offset + group.list_size;
    if (!ranges.empty() && group.list_offset - ranges.back().end <= kListMergeGap &&
        end - ranges.back().first <= kMostListRange) {
      ranges.back().end = end;
      ranges.back().groups.push_back(g);
      continue;
    }
    ranges.push_back({group.list_offset, end, {g}});
  }
  return ranges;
}

// One range fetched by a request of its own, again after a drop.
Status fetch_alone(const RangeRequests& requests, RetrySchedule& retries, ListRange range,
                   std::vector<std::uint8_t>& bytes, InstallProgress& progress,
                   InstallObserver& observer) {
  bytes.resize(static_cast<std::size_t>(range.end - range.first));
  return retries.repeat(
      [&]() -> AttemptEnd {
        auto answer = requests.ask(range.first, range.end - 1);
        if (answer.archive_changed) {
          return fail("download error: the server sent the piece lists whole, not by ranges");
        }
        if (!answer.body) return std::move(answer.end);
        // Each attempt starts again at byte 0 and overwrites what a dropped one left in `bytes`.
        for (std::size_t have = 0; have < bytes.size();) {
          auto got =
              answer.body->read(reinterpret_cast<char*>(bytes.data()) + have, bytes.size() - have);
          if (!got || *got == 0) {
            // A read that ends during a pause is reported as the pause, before it can use up a
            // retry.
            if (observer.stop_requested()) return fail(kInstallPausedText);
            progress.bytes_done -= have;  // they come again
            return retry_after_drop(
                "download read error: " +
                (got ? std::string("error decoding response body") : got.error()));
          }
          have += *got;
          progress.bytes_done += *got;
          observer.report(progress);
        }
        answer.body->finish();
        return attempt_finished();
      },
      [&progress] { return progress; });
}

}  // namespace

Result<std::vector<std::vector<std::uint8_t>>> fetch_fine_lists(
    const RangeRequests& requests, RetrySchedule& retries, const GroupedTable& table,
    const std::vector<std::size_t>& wanted, InstallProgress& progress, InstallObserver& observer,
    std::uint64_t& fetched) {
  std::vector<std::vector<std::uint8_t>> lists(table.groups.size());
  const std::vector<ListRange> ranges = plan_ranges(table, wanted);
  std::vector<std::vector<std::uint8_t>> answers(ranges.size());
  // k runs on from the first loop into the second: with five ranges and a failure at index 2,
  // ranges 0 and 1 are kept and 2 to 4 are fetched alone.
  std::size_t k = 0;
  if (ranges.size() > 1 && requests.connections() > 1) {
    std::vector<SideBySideRequests::Range> side_ranges;
    for (const ListRange& range : ranges) side_ranges.push_back({range.first, range.end - 1});
    SideBySideRequests side(requests, std::move(side_ranges), requests.connections());
    for (; k < ranges.size(); ++k) {
      const std::uint64_t done_before = progress.bytes_done;
      std::optional<SideBySideRequests::Arrival> arrival;
      for (std::size_t seen = 0;;) {
        arrival = side.wait_for_more(k, seen);
        seen = arrival->bytes.size();
        // `seen` is the total for this range so far, so it is added to the value from before the
        // range; adding it to the current value would count earlier bytes twice.
        progress.bytes_done = done_before + seen;
        observer.report(progress);
        if (arrival->complete || arrival->failed || observer.stop_requested()) break;
      }
      if (observer.stop_requested()) return fail(kInstallPausedText);
      if (!arrival->complete) {
        // This range comes again below, one request at a time.
        progress.bytes_done = done_before;
        break;
      }
      answers[k].assign(arrival->bytes.begin(), arrival->bytes.end());
      side.release(k);
    }
  }
  for (; k < ranges.size(); ++k) {
    if (auto got = fetch_alone(requests, retries, ranges[k], answers[k], progress, observer);
        !got) {
      return fail(got.error());
    }
  }
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    // Whole answers are counted, including the bytes between merged lists.
    fetched += answers[r].size();
    for (std::size_t g : ranges[r].groups) {
      const PieceGroup& group = table.groups[g];
      // A list at offset 5000 in a range that begins at 4000 starts at byte 1000 of the answer.
      const auto from = static_cast<std::ptrdiff_t>(group.list_offset - ranges[r].first);
      lists[g].assign(answers[r].begin() + from, answers[r].begin() + from + group.list_size);
    }
  }
  return lists;
}

}  // namespace tarnovek::install
