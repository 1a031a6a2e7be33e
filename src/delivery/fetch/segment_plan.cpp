/*
 * Cuts the ranges of an update plan into jobs for decoding, and the jobs into segments for
 * fetching. Files are joined greedily in plan order and not across two ranges. Each segment
 * carries the index of its job in `jobs.ranges`, so the two lists belong together. `segment_size`
 * must not be zero, since it divides.
 */
#include "delivery/fetch/segment_plan.h"

#include <algorithm>

namespace tarnovek::install {

SegmentPlan make_segment_plan(const UpdatePlan& plan, std::uint64_t segment_size) {
  SegmentPlan cut;
  cut.jobs.files = plan.files;
  for (const FetchRange& range : plan.ranges) {
    for (std::size_t first = range.first_file; first < range.end_file;) {
      // Neighbours join while the job stays within one segment; a large file is a job alone.
      std::size_t end = first + 1;
      std::uint64_t job_end = plan.files[first].span_end;
      while (end < range.end_file &&
             plan.files[end].span_end - plan.files[first].span_begin <= segment_size) {
        job_end = std::max(job_end, plan.files[end].span_end);
        ++end;
      }
      const std::uint64_t job_begin = plan.files[first].span_begin;
      const std::size_t job = cut.jobs.ranges.size();
      cut.jobs.ranges.push_back({job_begin, job_end, first, end});
      // At least 1, so that an empty job does not divide by zero below. A 10 MiB job with 4 MiB
      // segments is cut evenly into 3495254, 3495254 and 3495252 bytes, not into 4, 4 and 2 MiB.
      const std::uint64_t count =
          std::max<std::uint64_t>(1, (job_end - job_begin + segment_size - 1) / segment_size);
      const std::uint64_t step = (job_end - job_begin + count - 1) / count;
      for (std::uint64_t at = job_begin; at < job_end; at += step) {
        cut.segments.push_back({at, std::min(job_end, at + step), job});
      }
      first = end;
    }
  }
  for (const Segment& segment : cut.segments) cut.jobs.fetch_bytes += segment.end - segment.begin;
  return cut;
}

}  // namespace tarnovek::install
