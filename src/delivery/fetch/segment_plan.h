// A plan's bytes cut for several connections and several decoding threads. Jobs decode on
// their own: each starts at a planned file's local header and holds one large file or
// neighbouring small files up to a few MiB. Each job is fetched as segments of at most a few
// MiB, so that one large file also keeps every connection busy.
#pragma once

#include <cstdint>
#include <vector>

#include "delivery/plan/update_plan.h"

namespace tarnovek::install {

// Bytes [begin, end) of the archive, part of job `job`.
struct Segment {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::size_t job = 0;
};

struct SegmentPlan {
  // The plan's files, with one range per job (what a StreamUnpacker is given); its fetch_bytes
  // are the segments' (the bytes between jobs, files kept or held, are not fetched).
  UpdatePlan jobs;
  std::vector<Segment> segments;  // in archive order; a job's segments follow each other
};

SegmentPlan make_segment_plan(const UpdatePlan& plan, std::uint64_t segment_size);

}  // namespace tarnovek::install
