#include "install/ranged_install.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "delivery/common/entry_path.h"
#include "delivery/common/text_trim.h"
#include "delivery/common/worker_thread.h"
#include "delivery/fetch/fetched_files.h"
#include "delivery/fetch/range_answer.h"
#include "delivery/plan/update_plan.h"
#include "delivery/staging/staging_folder.h"
#include "delivery/staging/staging_steps.h"
#include "delivery/staging/swap_journal.h"
#include "delivery/unpack/chunk_queue.h"
#include "delivery/unpack/stream_unpack.h"
#include "install/game_dir.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "zip/archive_tail.h"
#include "zip/zip_names.h"

namespace tarnovek::install {
namespace {

// The first request asks for this much of the archive's end: where the end record can lie (it
// is followed by a comment of up to 64 KiB) and, for a client of several hundred files, its
// whole central directory. A larger directory costs one more request.
constexpr std::uint64_t kTailProbeSize = 22 + 0xFFFF;
// Between the fetching and the decoding thread: 8 buffers of 256 KiB, 2 MiB whatever the archive.
constexpr std::size_t kChunkCount = 8;
constexpr std::size_t kChunkSize = 256 * 1024;
// An archive replaced on the server while it is fetched restarts the plan; one replaced again
// and again is given up on.
constexpr int kMaxPlanStarts = 4;
// The most of the archive's end held in memory for its central directory (about 300,000
// entries). Where the server's end record says the directory begins is only a claim: a larger
// one is left to the whole-archive path, which reads it from the downloaded file.
constexpr std::uint64_t kMostTailBytes = 64 * 1024 * 1024;

// How one fetch of a range ended.
struct FetchEnd {
  enum Kind {
    done,
    archive_changed,
    broken,  // the body broke off: the rest is asked for again after a wait
    failed,
    not_ranged,  // the directory is too large to hold: the whole-archive path installs
  } kind = done;
  std::string text;  // broken, failed: what the player reads
};

class RangedInstall {
 public:
  RangedInstall(const std::string& url, const std::string& game_dir, const std::string& version,
                InstallObserver& observer, const DownloadOptions& download,
                const RangedInstallOptions& options)
      : url_(url),
        game_dir_(game_dir),
        version_(version),
        observer_(observer),
        download_(download),
        options_(options),
        retries_(download, observer) {}

  std::optional<Status> run() {
    for (int start = 0; start < kMaxPlanStarts; ++start) {
      auto probe = probe_tail();
      if (!probe) return Status(fail(probe.error()));
      if (!*probe) return std::nullopt;
      probe_ = **probe;
      FetchEnd end = install_once();
      if (end.kind == FetchEnd::done) return Status{};
      if (end.kind == FetchEnd::failed) return Status(fail(end.text));
      if (end.kind == FetchEnd::not_ranged) return std::nullopt;
    }
    return Status(fail("download error: the client archive kept changing on the server for url (" +
                       url_ + ")"));
  }

 private:
  // The download's limits, and a pause ends any wait for the server at once.
  net::HttpOptions http_options() const {
    net::HttpOptions http = download_.http;
    http.stop_requested = [this] { return observer_.stop_requested(); };
    return http;
  }

  Result<net::HttpResponse> request(std::uint64_t first, std::uint64_t last) {
    net::HttpOptions http = http_options();
    http.range_from = first;
    http.range_to = last;
    http.if_range = probe_.validator;
    auto response = net::http_get(url_, http);
    if (!response) {
      if (observer_.stop_requested()) return fail(kInstallPausedText);
      return fail("download error: " + response.error());
    }
    return response;
  }

  // Nothing when the whole-archive path is to run; a failure that would end it at once ends
  // the install here, with its text, rather than being met a second time.
  Result<std::optional<TailProbe>> probe_tail() {
    net::HttpOptions http = http_options();
    http.range_suffix = kTailProbeSize;
    auto response = net::http_get(url_, http);
    if (!response) {
      if (observer_.stop_requested()) return fail(kInstallPausedText);
      return fail("download error: " + response.error());
    }
    const int status = response->status();
    if (status < 200 || status > 299) {
      if (status == 416 || is_retried_status(status)) return std::optional<TailProbe>();
      return fail("download failed: HTTP " + net::status_line_text(status));
    }
    auto probe = judge_tail_probe(status, response->headers(), kTailProbeSize);
    if (!probe) return std::optional<TailProbe>();
    tail_.resize(static_cast<std::size_t>(probe->tail_size));
    if (!read_fully(*response, tail_.data(), tail_.size())) return std::optional<TailProbe>();
    fetched_ = probe->tail_size;
    return probe;
  }

  static bool read_fully(net::HttpResponse& response, std::uint8_t* out, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      auto got = response.read(reinterpret_cast<char*>(out) + done, size - done);
      if (!got || *got == 0) return false;
      done += *got;
    }
    return true;
  }

  // `size` bytes of the body into `out`, which grows with what actually arrives rather than
  // with what was asked for.
  static bool read_growing(net::HttpResponse& response, std::vector<std::uint8_t>& out,
                           std::uint64_t size) {
    constexpr std::size_t kPiece = 64 * 1024;
    out.clear();
    while (out.size() < size) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at)));
      if (!read_fully(response, out.data() + at, out.size() - at)) return false;
    }
    return true;
  }

  // Fetches [first, tail_offset) in front of the tail held so far, asked for again after a
  // drop or a passing refusal on the install's retry schedule.
  FetchEnd extend_tail(std::uint64_t first) {
    const std::uint64_t last = probe_.tail_offset - 1;
    if (probe_.total - first > kMostTailBytes) return {FetchEnd::not_ranged, {}};
    for (;;) {
      auto response = request(first, last);
      if (!response && response.error() == kInstallPausedText) {
        return {FetchEnd::failed, response.error()};
      }
      FetchEnd end =
          response ? judge(*response, first, last) : FetchEnd{FetchEnd::broken, response.error()};
      std::string reason = kConnectionLost;
      std::optional<std::chrono::seconds> retry_after;
      if (end.kind == FetchEnd::done) {
        std::vector<std::uint8_t> front;
        if (read_growing(*response, front, last - first + 1)) {
          fetched_ += front.size();
          tail_.insert(tail_.begin(), front.begin(), front.end());
          probe_.tail_offset = first;
          return {};
        }
        if (observer_.stop_requested()) return {FetchEnd::failed, kInstallPausedText};
        end = {FetchEnd::broken, "download read error: error decoding response body"};
      } else if (end.kind == FetchEnd::failed && is_retried_status(response->status())) {
        reason = server_busy_reason(response->status());
        retry_after = response->retry_after();
      } else if (end.kind != FetchEnd::broken) {
        return end;
      }
      if (auto waited = retries_.wait(end.text, reason, retry_after, progress_); !waited) {
        return {FetchEnd::failed, waited.error()};
      }
    }
  }

  FetchEnd judge(const net::HttpResponse& response, std::uint64_t first, std::uint64_t last) {
    switch (judge_range_answer(response.status(), response.headers(), first, last, probe_.total)) {
      case RangeVerdict::expected:
        return {};
      case RangeVerdict::changed:
        return {FetchEnd::archive_changed, {}};
      case RangeVerdict::other_range:
        return {FetchEnd::failed,
                "download error: the server sent other bytes of the archive than "
                "were asked for (bytes " +
                    std::to_string(first) + "-" + std::to_string(last) + "/" +
                    std::to_string(probe_.total) + ") for url (" + url_ + ")"};
      case RangeVerdict::retry:
      case RangeVerdict::refused:
        break;
    }
    return {FetchEnd::failed, "download failed: HTTP " + net::status_line_text(response.status())};
  }

  FetchEnd install_once() {
    // The directory: parsed from the tail, fetching more in front while it begins earlier.
    std::optional<zip::ArchiveDirectory> directory;
    for (;;) {
      auto parse = zip::parse_archive_tail(tail_, probe_.tail_offset, probe_.total);
      if (!parse) return {FetchEnd::failed, "bad zip: " + parse.error()};
      if (parse->directory) {
        directory = std::move(parse->directory);
        break;
      }
      if (auto end = extend_tail(parse->need_from); end.kind != FetchEnd::done) return end;
    }
    tail_.clear();
    tail_.shrink_to_fit();
    // A signed release: the archive's files and size must be the manifest's before anything
    // is planned or written.
    const ReleaseRows* rows = nullptr;
    if (options_.release != nullptr) {
      if (auto checked = options_.release->check_directory(*directory, probe_.total); !checked) {
        return {FetchEnd::failed, checked.error()};
      }
      rows = options_.release->rows();
    }

    // Files that an earlier install of this very archive fetched and checked before it stopped
    // are kept in the staging folder and used again; anything else there (another archive's
    // files, what a killed launcher was writing) is cleared, as the whole-archive install
    // clears it. The files to write must fit, and a failure puts the game directory back as it
    // was.
    StagingFolder staging(game_dir_);
    const FetchedArchive archive{url_, probe_.validator, probe_.total};
    // Only a plain folder is continued: one that is a link is cleared as a link.
    const auto staged = platform::path_kind(staging.path()) != platform::PathKind::folder
                            ? std::nullopt
                            : read_fetched_files(staging.fetched_record(), archive, *directory,
                                                 [&staging](std::size_t index) {
                                                   return staging.staged_file(index);
                                                 });
    Status cleared = staged ? platform::remove_tree(staging.backup_folder()) : staging.remove();
    if (!cleared) return {FetchEnd::failed, cleared.error()};
    UpdatePlan plan = make_update_plan(
        *directory, probe_.total, game_dir_, true, rows,
        [this] { return observer_.stop_requested(); }, staged ? &*staged : nullptr);
    if (plan.stopped) return {FetchEnd::failed, kInstallPausedText};
    std::uint64_t needed = 0;
    for (const PlannedFile& file : plan.files) needed += file.record.uncompressed_size;
    if (auto fits = check_free_space(game_dir_, needed); !fits) {
      return {FetchEnd::failed, fits.error()};
    }
    SwapJournal journal(staging.backup_folder());
    FetchEnd end;
    bool keep_fetched = false;
    Status made = make_game_dir(game_dir_, journal);
    if (made) made = staging.create();
    if (!made) {
      end = {FetchEnd::failed, made.error()};
    } else {
      // Without a record the install runs as before; the next one only fetches everything.
      auto record = staged ? FetchedFilesRecord::resume(staging.fetched_record())
                           : FetchedFilesRecord::start(staging.fetched_record(), archive);
      std::optional<FetchedFilesRecord> fetched_record;
      if (record) fetched_record.emplace(std::move(*record));
      end = fetch_and_unpack(plan, staging, fetched_record ? &*fetched_record : nullptr);
      // Paused, out of retries or refused by the server: what was fetched and checked waits
      // for the next install of this archive. Bytes that failed a check (a damaged archive, a
      // file that is not the manifest's) discard everything, as before.
      keep_fetched = end.kind == FetchEnd::failed && !unpack_failed_ && fetched_record &&
                     plan.held.size() + files_written_ > 0;
      if (end.kind == FetchEnd::done && plan.failure) end = {FetchEnd::failed, *plan.failure};
      if (end.kind == FetchEnd::done) {
        // From here on a killed launcher leaves a swap half done: the next install takes it up
        // from the journal.
        Status swapped = journal.write_to(staging.swap_journal());
        if (swapped) swapped = swap_in(*directory, plan, staging, journal);
        if (!swapped) end = {FetchEnd::failed, swapped.error()};
      }
    }
    if (end.kind != FetchEnd::done) {
      // The replaced files stay in the staging folder until they are back in place.
      if (!journal.put_back_files()) return end;
      journal.discard_file();
      if (!keep_fetched) (void)staging.remove();
      // Only empty folders go: a game directory holding the kept files stays.
      journal.remove_made_folders();
      return end;
    }
    journal.commit();
    journal.remove_backups_beside_targets();
    journal.discard_file();
    (void)staging.remove();
    return end;
  }

  // In central-directory order: folders made, fetched files renamed over the installed ones
  // (kept files stay as they are), then the version file.
  Status swap_in(const zip::ArchiveDirectory& directory, const UpdatePlan& plan,
                 const StagingFolder& staging, SwapJournal& journal) {
    InstallProgress moving;
    moving.phase = InstallPhase::moving;
    moving.entries_total = plan.files.size() + plan.held.size();
    observer_.report(moving);
    std::vector<bool> fetched(directory.records.size(), false);
    for (const PlannedFile& file : plan.files) fetched[file.index] = true;
    for (const PlannedFile& file : plan.held) fetched[file.index] = true;
    for (std::size_t i = 0; i < directory.records.size(); ++i) {
      const zip::CentralRecord& record = directory.records[i];
      auto relative = landing_name(record.name, staging);
      if (!relative) continue;
      const std::string target = entry_target(game_dir_, *relative);
      if (zip::is_directory_name(record.name)) {
        if (auto made = journal.create_folders(target, folders_on_the_way(game_dir_, *relative));
            !made) {
          return made;
        }
        continue;
      }
      if (!fetched[i]) continue;
      if (auto placed =
              journal.place_file_entry(game_dir_, *relative, target, staging.staged_file(i));
          !placed) {
        return placed;
      }
      ++moving.entries_done;
      observer_.report(moving);
    }
    if (auto written =
            platform::write_whole_file(staging.version_file(), trim_unicode_white_space(version_));
        !written) {
      return written;
    }
    return journal.place_file(staging.version_file(),
                              platform::path_join(game_dir_, kVersionFileName));
  }

  // The fetching thread (this one) fills buffers range by range; the decoding thread unpacks
  // them as they come.
  FetchEnd fetch_and_unpack(const UpdatePlan& plan, const StagingFolder& staging,
                            FetchedFilesRecord* record) {
    ChunkQueue queue(kChunkCount, kChunkSize);
    auto output = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize);
    files_written_ = 0;
    unpack_failed_ = false;
    StreamUnpacker unpacker(
        plan, probe_.total, {output.get(), kChunkSize},
        [&staging](const PlannedFile& file) { return staging.staged_file(file.index); },
        [record](const PlannedFile& file) {
          if (record != nullptr) record->add(file.index, file.record);
        });
    std::string unpack_error;
    std::atomic<std::uint64_t> files_done{0};
    WorkerThread decoder;
    Status started = decoder.start([&] {
      bool failed = false;
      while (Chunk* chunk = queue.next()) {
        if (!failed) {
          // A throw (out of memory) fails the install like a bad entry, so that the fetch
          // stops and the staging folder is rolled back.
          Status taken;
          Status ran = run_guarded([&] {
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
    if (!started) return {FetchEnd::failed, started.error()};

    // Files held from an earlier install count as fetched: a continued install shows how far
    // it is, not a new start.
    held_entries_ = plan.held.size();
    progress_.phase = InstallPhase::downloading;
    progress_.bytes_done = plan.held_bytes;
    progress_.bytes_total = plan.fetch_bytes + plan.held_bytes;
    progress_.entries_done = held_entries_;
    progress_.entries_total = plan.files.size() + plan.held.size();
    progress_.changed_only = plan.kept > 0;
    observer_.report(progress_);
    FetchEnd end;
    for (std::size_t i = 0; i < plan.ranges.size() && end.kind == FetchEnd::done; ++i) {
      end = fetch_range(queue, i, plan.ranges[i], files_done);
    }
    queue.finish();
    if (auto joined = decoder.join(); !joined && unpack_error.empty())
      unpack_error = joined.error();
    files_written_ = files_done;
    progress_.entries_done = held_entries_ + files_done;
    observer_.report(progress_);
    // The decoder's failure is the cause when it stopped the fetch.
    if (!unpack_error.empty()) {
      unpack_failed_ = true;
      return {FetchEnd::failed, unpack_error};
    }
    if (end.kind != FetchEnd::done) return end;
    if (auto finished = unpacker.finish(); !finished) {
      unpack_failed_ = true;
      return {FetchEnd::failed, finished.error()};
    }
    return {};
  }

  // One range, continued from its first byte not yet received after a drop or a passing
  // refusal, on the install's retry schedule.
  FetchEnd fetch_range(ChunkQueue& queue, std::size_t index, const FetchRange& range,
                       const std::atomic<std::uint64_t>& files_done) {
    std::uint64_t position = range.begin;
    while (position < range.end) {
      if (observer_.stop_requested()) return {FetchEnd::failed, kInstallPausedText};
      auto response = request(position, range.end - 1);
      if (!response) {
        if (response.error() == kInstallPausedText) return {FetchEnd::failed, response.error()};
        if (auto waited = retries_.wait(response.error(), kConnectionLost, std::nullopt, progress_);
            !waited) {
          return {FetchEnd::failed, waited.error()};
        }
        continue;
      }
      FetchEnd end = judge(*response, position, range.end - 1);
      std::string reason = kConnectionLost;
      std::optional<std::chrono::seconds> retry_after;
      if (end.kind == FetchEnd::done) {
        end = copy_body(queue, *response, index, position, range.end, files_done);
        if (end.kind != FetchEnd::broken) return end;
      } else if (end.kind == FetchEnd::failed && is_retried_status(response->status())) {
        reason = server_busy_reason(response->status());
        retry_after = response->retry_after();
      } else {
        return end;
      }
      if (auto waited = retries_.wait(end.text, reason, retry_after, progress_); !waited) {
        return {FetchEnd::failed, waited.error()};
      }
    }
    return {};
  }

  // Copies the body into buffers for the decoder until `end` or until the body breaks off.
  FetchEnd copy_body(ChunkQueue& queue, net::HttpResponse& response, std::size_t index,
                     std::uint64_t& position, std::uint64_t end,
                     const std::atomic<std::uint64_t>& files_done) {
    while (position < end) {
      if (observer_.stop_requested()) return {FetchEnd::failed, kInstallPausedText};
      Chunk* chunk = queue.acquire();
      if (chunk == nullptr) return {FetchEnd::failed, {}};  // the decoder failed
      chunk->range = index;
      chunk->offset = position;
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk->capacity, end - position));
      std::optional<std::string> broke;
      // Progress and the pause follow every read, not every filled buffer: from a slow server
      // a buffer takes long to fill.
      while (chunk->size < want && !observer_.stop_requested()) {
        auto got = response.read(reinterpret_cast<char*>(chunk->bytes.get()) + chunk->size,
                                 want - chunk->size);
        if (!got || *got == 0) {
          broke = got ? "error decoding response body" : got.error();
          break;
        }
        chunk->size += *got;
        fetched_ += *got;
        progress_.bytes_done += *got;
        progress_.entries_done = held_entries_ + files_done;
        observer_.report(progress_);
      }
      position += chunk->size;
      if (chunk->size > 0) {
        queue.submit(chunk);
      } else {
        queue.release(chunk);
      }
      if (broke) {
        if (observer_.stop_requested()) return {FetchEnd::failed, kInstallPausedText};
        return {FetchEnd::broken, "download read error: " + *broke};
      }
    }
    return {};
  }

  const std::string& url_;
  const std::string& game_dir_;
  const std::string& version_;
  InstallObserver& observer_;
  const DownloadOptions& download_;
  const RangedInstallOptions& options_;
  RetrySchedule retries_;
  TailProbe probe_;
  std::vector<std::uint8_t> tail_;
  std::uint64_t fetched_ = 0;
  InstallProgress progress_;
  // Of the current plan: files held from an earlier install, files written by this one.
  std::uint64_t held_entries_ = 0;
  std::uint64_t files_written_ = 0;
  bool unpack_failed_ = false;
};

}  // namespace

std::optional<Status> install_by_ranges(const std::string& url, const std::string& game_dir,
                                        const std::string& version, InstallObserver& observer,
                                        const DownloadOptions& download,
                                        const RangedInstallOptions& options) {
  return RangedInstall(url, game_dir, version, observer, download, options).run();
}

}  // namespace tarnovek::install
