/*
 * Downloads one planned range into queue buffers and carries on after a dropped connection. The
 * retry loop and the body copy share one position, which moves past the bytes handed to the
 * decoder, so a new attempt asks only for what is still owed.
 */
#include "delivery/fetch/range_fetch.h"

#include <algorithm>
#include <optional>
#include <string>

namespace tarnovek::install {

FetchEnd RangeFetch::fetch(std::size_t index, const FetchRange& range) {
  std::uint64_t position = range.begin;
  if (position >= range.end) return {};
  FetchEnd end;
  Status fetched = retries_.repeat(
      [&]() -> AttemptEnd {
        // Ranges exclude their end but a request names its last byte: for 100 to 200, a drop after
        // 30 bytes makes the next attempt ask for 130 to 199.
        auto answer = requests_.ask(position, range.end - 1);
        // The attempt still counts as finished here, so the retry loop reports no error and only
        // `end` carries the change to the caller.
        if (answer.archive_changed) end = {FetchEnd::archive_changed, {}};
        if (!answer.body) return std::move(answer.end);
        FetchEnd copied = copy_body(*answer.body, index, position, range.end);
        if (copied.kind == FetchEnd::broken) return retry_after_drop(copied.text);
        if (copied.kind == FetchEnd::failed) return fail(copied.text);
        return attempt_finished();
      },
      [this] { return progress_; });
  if (!fetched) return {FetchEnd::failed, fetched.error()};
  return end;
}

// Copies the body into buffers for the decoder until `end` or until the body breaks off.
FetchEnd RangeFetch::copy_body(net::HttpResponse& response, std::size_t index,
                               std::uint64_t& position, std::uint64_t end) {
  while (position < end) {
    if (observer_.stop_requested()) return {FetchEnd::failed, kInstallPausedText};
    Chunk* chunk = queue_.acquire();
    if (chunk == nullptr) return {FetchEnd::failed, {}};  // the decoder failed
    chunk->range = index;
    chunk->offset = position;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk->capacity, end - position));
    std::optional<std::string> broke;
    // Progress and the pause follow every read, not every filled buffer: from a slow server a
    // buffer takes long to fill.
    while (chunk->size < want && !observer_.stop_requested()) {
      auto got = response.read(reinterpret_cast<char*>(chunk->bytes.get()) + chunk->size,
                               want - chunk->size);
      if (!got || *got == 0) {
        broke = got ? "error decoding response body" : got.error();
        break;
      }
      chunk->size += *got;
      progress_.bytes_done += *got;
      progress_.entries_done = entries_done_();
      observer_.report(progress_);
    }
    // What arrived before a break is counted and submitted first; otherwise the next attempt would
    // fetch it again.
    position += chunk->size;
    if (chunk->size > 0) {
      queue_.submit(chunk);
    } else {
      queue_.release(chunk);
    }
    if (broke) {
      // A pause can itself cut the read short, so it is checked before the break is reported as a
      // drop to retry.
      if (observer_.stop_requested()) return {FetchEnd::failed, kInstallPausedText};
      return {FetchEnd::broken, "download read error: " + *broke};
    }
  }
  response.finish();
  return {};
}

}  // namespace tarnovek::install
