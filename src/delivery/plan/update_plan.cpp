#include "delivery/plan/update_plan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "delivery/plan/polled_stop.h"
#include "delivery/staging/staging_steps.h"
#include "platform/file_io.h"
#include "platform/worker_thread.h"
#include "zip/crc32.h"
#include "zip/entry_path.h"
#include "zip/zip_names.h"
#include "zip/zip_records.h"

namespace tarnovek::install {
namespace {

constexpr std::size_t kReadSize = 256 * 1024;
// The comparison reads the whole installed client, and copying it out of the page cache is most
// of its time: it runs on up to this many threads.
constexpr unsigned kMostCompareThreads = 4;

// True when the file at `path` holds exactly `size` bytes whose CRC-32 is `crc`. Anything
// unreadable (missing, a folder, no permission) is simply not the same.
bool local_file_matches(const std::string& path, std::uint64_t size, std::uint32_t crc,
                        std::uint8_t* buffer, const StopRequested& stop) {
  auto file = platform::InputFile::open(path);
  if (!file) return false;
  auto actual_size = file->size();
  if (!actual_size || *actual_size != size) return false;
  std::uint32_t actual_crc = 0;
  for (std::uint64_t offset = 0; offset < size;) {
    if (stop()) return false;
    auto got = file->read_at(offset, buffer, kReadSize);
    if (!got || *got == 0) return false;
    actual_crc = zip::crc32_update(actual_crc, {buffer, *got});
    offset += *got;
  }
  return actual_crc == crc;
}

struct LocalCheck {
  std::size_t index;        // in directory order
  std::string target;       // empty: the installed file is not compared
  const ManifestFile* row;  // a signed release's row, else the archive's CRC-32 decides
  std::string staged;       // a staged copy from an earlier install, else empty
};

// What the comparison found for one entry.
enum Found : char { differs = 0, installed_matches_entry = 1, staged_matches_entry = 2 };

// Which of `checks` match their files, one flag per record of `directory`; the threads take
// the next unchecked file in turn. Nothing when `stop` answered true. A thread the system
// refuses leaves the work to the others (this thread always runs), and one that fails (out of
// memory) stops: a file whose check did not end counts as different and is fetched again.
std::optional<std::vector<char>> compare_local_files(const zip::ArchiveDirectory& directory,
                                                     const std::vector<LocalCheck>& checks,
                                                     const ReleaseRows* rows,
                                                     const StopRequested& stop) {
  std::vector<char> matches(directory.records.size(), 0);
  std::atomic<std::size_t> next{0};
  // The observer is asked on this thread only; the others learn the answer from it, and begin
  // a file only after it asked again.
  const std::thread::id caller = std::this_thread::get_id();
  PolledStop polled(stop);
  const StopRequested stop_here = [&polled] { return polled.stopped(); };
  auto checks_in_turn = [&] {
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
    const bool on_caller = std::this_thread::get_id() == caller;
    std::uint64_t last_seen = 0;
    auto may_begin = [&] { return on_caller ? !polled.stopped() : polled.may_begin(last_seen); };
    for (std::size_t i = next++; i < checks.size() && may_begin(); i = next++) {
      const LocalCheck& check = checks[i];
      const zip::CentralRecord& record = directory.records[check.index];
      const std::span<char> bytes(reinterpret_cast<char*>(buffer.get()), kReadSize);
      if (!check.target.empty() &&
          (check.row != nullptr
               ? rows->installed_matches(*check.row, check.target, bytes, stop_here)
               : local_file_matches(check.target, record.uncompressed_size, record.crc32,
                                    buffer.get(), stop_here))) {
        matches[check.index] = installed_matches_entry;
      } else if (!check.staged.empty() &&
                 (check.row != nullptr
                      ? installed_file_matches(check.staged, *check.row, bytes, stop_here)
                      : local_file_matches(check.staged, record.uncompressed_size, record.crc32,
                                           buffer.get(), stop_here))) {
        matches[check.index] = staged_matches_entry;
      }
    }
  };
  auto work = [&] {
    (void)platform::run_guarded(checks_in_turn);
    if (std::this_thread::get_id() == caller) polled.caller_done();
  };
  const std::size_t thread_count = std::min<std::size_t>(
      std::clamp(std::thread::hardware_concurrency(), 1u, kMostCompareThreads), checks.size());
  std::vector<std::thread> threads;
  // This thread is one of them.
  threads.reserve(thread_count);
  try {
    for (std::size_t i = 1; i < thread_count; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads share the same files.
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (polled.seen()) return std::nullopt;
  return matches;
}

// Where each entry's bytes end: at the next local header in the archive, else at the
// central directory (else the archive's end).
std::vector<std::uint64_t> span_ends(const zip::ArchiveDirectory& directory,
                                     std::uint64_t archive_size) {
  std::vector<std::uint64_t> starts;
  starts.reserve(directory.records.size());
  for (const auto& record : directory.records) starts.push_back(record.local_header_offset);
  std::sort(starts.begin(), starts.end());
  std::vector<std::uint64_t> ends;
  ends.reserve(directory.records.size());
  const std::uint64_t last = directory.end.directory_offset;
  for (const auto& record : directory.records) {
    auto next = std::upper_bound(starts.begin(), starts.end(), record.local_header_offset);
    std::uint64_t end = next != starts.end() ? *next : last;
    if (end <= record.local_header_offset) end = archive_size;
    ends.push_back(std::min(end, archive_size));
  }
  return ends;
}

void group_into_ranges(UpdatePlan& plan) {
  plan.ranges.clear();
  plan.fetch_bytes = 0;
  std::stable_sort(
      plan.files.begin(), plan.files.end(),
      [](const PlannedFile& a, const PlannedFile& b) { return a.span_begin < b.span_begin; });
  std::vector<std::uint64_t> held_begins;
  held_begins.reserve(plan.held.size());
  for (const PlannedFile& file : plan.held) held_begins.push_back(file.span_begin);
  std::sort(held_begins.begin(), held_begins.end());
  // A held file lies in [from, to): the bytes an earlier install already fetched.
  auto holds_any = [&held_begins](std::uint64_t from, std::uint64_t to) {
    auto first = std::lower_bound(held_begins.begin(), held_begins.end(), from);
    return first != held_begins.end() && *first < to;
  };
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const PlannedFile& file = plan.files[i];
    // Entries that share bytes with the one before (damaged archives) start a range of their
    // own, so that every range is read front to back once. A gap with a held file is never
    // fetched again: a pause across several connections leaves the held files in at most one
    // run per segment in flight, so not joining across them costs a few requests, while
    // joining would fetch again up to every segment in flight.
    bool joins = !plan.ranges.empty() && file.span_begin >= plan.ranges.back().end &&
                 file.span_begin - plan.ranges.back().end < kRangeMergeGap &&
                 !holds_any(plan.ranges.back().end, file.span_begin);
    if (joins) {
      plan.ranges.back().end = std::max(plan.ranges.back().end, file.span_end);
      plan.ranges.back().end_file = i + 1;
    } else {
      plan.ranges.push_back({file.span_begin, file.span_end, i, i + 1});
    }
  }
  for (const auto& range : plan.ranges) plan.fetch_bytes += range.end - range.begin;
}

}  // namespace

UpdatePlan make_update_plan(const zip::ArchiveDirectory& directory, std::uint64_t archive_size,
                            const std::string& game_dir, bool compare_local,
                            const ReleaseRows* rows, const StopRequested& stop,
                            const StagedCopies* staged) {
  UpdatePlan plan;
  const auto ends = span_ends(directory, archive_size);
  // A target named twice is written twice, the last one winning: keeping one of them would
  // leave the other's content. Names are told apart as the file system tells them ("./a.txt"
  // and "a.txt" are one file; on Windows "A.TXT" too).
  std::unordered_map<std::string, int> times_named;
  for (const auto& record : directory.records) {
    if (auto relative = landing_name(record.name))
      ++times_named[zip::comparable_entry_name(*relative)];
  }
  // The entries up to the first that cannot be opened, with their targets; folders and
  // dropped names (those that would land outside the game directory) have none.
  std::vector<std::optional<std::string>> targets;
  std::vector<const ManifestFile*> file_rows(directory.records.size(), nullptr);
  std::vector<LocalCheck> checks;
  for (std::size_t i = 0; i < directory.records.size(); ++i) {
    const zip::CentralRecord& record = directory.records[i];
    if (auto can_open = zip::check_entry_can_open(record, archive_size); !can_open) {
      plan.failure = can_open.error();
      break;
    }
    auto relative = landing_name(record.name);
    targets.emplace_back();
    if (!relative) continue;
    std::string target = zip::entry_target(game_dir, *relative);
    if (zip::is_directory_name(record.name)) {
      plan.folders.push_back(std::move(target));
      continue;
    }
    if (rows != nullptr) {
      file_rows[i] = rows->row(*relative);
      // The archive's list is checked against the manifest before the plan; a file without
      // its row must still never be written unchecked.
      if (file_rows[i] == nullptr) {
        plan.failure = "release check failed: " + manifest_name(*relative) +
                       " is in the archive but not in the manifest";
        break;
      }
    }
    const bool compare = compare_local && times_named[zip::comparable_entry_name(*relative)] == 1;
    const auto copy = staged != nullptr ? staged->find(i) : StagedCopies::const_iterator();
    const bool has_copy = staged != nullptr && copy != staged->end();
    if (compare || has_copy) {
      checks.push_back(
          {i, compare ? target : std::string(), file_rows[i], has_copy ? copy->second : ""});
    }
    targets.back() = std::move(target);
  }
  const auto matches = compare_local_files(directory, checks, rows, stop);
  if (!matches) {
    plan.stopped = true;
    return plan;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i]) continue;
    if ((*matches)[i] == installed_matches_entry) {
      ++plan.kept;
      continue;
    }
    const zip::CentralRecord& record = directory.records[i];
    PlannedFile file{i,       record,      std::move(*targets[i]), record.local_header_offset,
                     ends[i], file_rows[i]};
    if ((*matches)[i] == staged_matches_entry) {
      plan.held_bytes += file.span_end - file.span_begin;
      plan.held.push_back(std::move(file));
      continue;
    }
    if (file.row != nullptr && file.row->pieces) {
      plan.pieced.push_back(std::move(file));
      continue;
    }
    plan.files.push_back(std::move(file));
  }
  group_into_ranges(plan);
  return plan;
}

void fetch_whole_instead(UpdatePlan& plan, const std::vector<std::size_t>& indexes) {
  if (indexes.empty()) return;
  const std::set<std::size_t> whole(indexes.begin(), indexes.end());
  std::vector<PlannedFile> pieced;
  for (PlannedFile& file : plan.pieced) {
    if (whole.contains(file.index)) {
      plan.files.push_back(std::move(file));
      ++plan.tables_missing;
    } else {
      pieced.push_back(std::move(file));
    }
  }
  plan.pieced = std::move(pieced);
  group_into_ranges(plan);
}

}  // namespace tarnovek::install
