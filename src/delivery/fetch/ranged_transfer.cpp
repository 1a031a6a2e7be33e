#include "delivery/fetch/ranged_transfer.h"

#include <atomic>
#include <memory>
#include <string>

#include "delivery/fetch/parallel_transfer.h"
#include "delivery/fetch/range_fetch.h"
#include "delivery/unpack/chunk_queue.h"
#include "delivery/unpack/stream_unpack.h"
#include "platform/worker_thread.h"

namespace tarnovek::install {
namespace {

// Between the fetching and the decoding thread: 8 buffers of 256 KiB, 2 MiB whatever the archive.
constexpr std::size_t kChunkCount = 8;
constexpr std::size_t kChunkSize = 256 * 1024;

// Files held from an earlier install count as fetched: a continued install shows how far it is,
// not a new start. The piece tables were fetched before: their bytes are in both counts.
void start_progress(const UpdatePlan& plan, std::uint64_t fetch_bytes, InstallObserver& observer,
                    InstallProgress& progress) {
  progress.phase = InstallPhase::downloading;
  progress.bytes_done = plan.held_bytes + plan.table_bytes;
  progress.bytes_total = fetch_bytes + plan.held_bytes + plan.pieced_fetch_bytes + plan.table_bytes;
  progress.entries_done = plan.held.size();
  progress.entries_total = plan.files.size() + plan.held.size() + plan.pieced.size();
  progress.pieces = plan.pieces_copied;
  progress.changed_only = plan.kept > 0;
  progress.tables_missing = plan.tables_missing;
  observer.report(progress);
}

}  // namespace

TransferEnd transfer_plan(const UpdatePlan& plan, std::uint64_t archive_size,
                          const StagingFolder& staging, FetchedFilesRecord* record,
                          RangeRequests& requests, RetrySchedule& retries,
                          InstallObserver& observer, InstallProgress& progress) {
  if (requests.connections() > 1) {
    SegmentPlan cut = make_segment_plan(plan, requests.segment_size());
    start_progress(plan, cut.jobs.fetch_bytes, observer, progress);
    return transfer_in_parallel(std::move(cut), archive_size, staging, record, requests, retries,
                                observer, progress, requests.connections());
  }
  ChunkQueue queue(kChunkCount, kChunkSize);
  auto output = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize);
  StreamUnpacker unpacker(
      plan, archive_size, {output.get(), kChunkSize},
      [&staging](const PlannedFile& file) { return staging.staged_file(file.index); },
      [record](const PlannedFile& file) {
        if (record != nullptr) record->add(file.index, file.record);
      });
  std::string unpack_error;
  std::atomic<std::uint64_t> files_done{0};
  platform::WorkerThread decoder;
  Status started = decoder.start([&] {
    bool failed = false;
    while (Chunk* chunk = queue.next()) {
      if (!failed) {
        // A throw (out of memory) fails the install like a bad entry, so that the fetch stops
        // and the staging folder is rolled back.
        Status taken;
        Status ran = platform::run_guarded([&] {
          taken = unpacker.take(chunk->range, chunk->offset, {chunk->bytes.get(), chunk->size});
        });
        if (!ran) taken = ran;
        if (!taken) {
          unpack_error = taken.error();
          failed = true;
          queue.abandon();
        }
        files_done = unpacker.files_done();
      }
      queue.release(chunk);
    }
  });
  TransferEnd result;
  if (!started) {
    result.end = {FetchEnd::failed, started.error()};
    return result;
  }

  start_progress(plan, plan.fetch_bytes, observer, progress);
  const std::uint64_t held_entries = plan.held.size();
  RangeFetch fetch(requests, retries, queue, observer, progress,
                   [&] { return held_entries + files_done; });
  FetchEnd end;
  for (std::size_t i = 0; i < plan.ranges.size() && end.kind == FetchEnd::done; ++i) {
    end = fetch.fetch(i, plan.ranges[i]);
  }
  queue.finish();
  if (auto joined = decoder.join(); !joined && unpack_error.empty()) unpack_error = joined.error();
  result.files_written = files_done;
  progress.entries_done = held_entries + files_done;
  observer.report(progress);
  // The decoder's failure is the cause when it stopped the fetch.
  if (!unpack_error.empty()) {
    result.unpack_failed = true;
    result.end = {FetchEnd::failed, unpack_error};
    return result;
  }
  if (end.kind != FetchEnd::done) {
    result.end = end;
    return result;
  }
  if (auto finished = unpacker.finish(); !finished) {
    result.unpack_failed = true;
    result.end = {FetchEnd::failed, finished.error()};
  }
  return result;
}

}  // namespace tarnovek::install
