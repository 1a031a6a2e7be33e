#include "delivery/pieces/piece_updates.h"

#include <algorithm>
#include <optional>
#include <string>

#include "delivery/pieces/content_cuts.h"
#include "delivery/pieces/fine_lists.h"
#include "delivery/pieces/group_copy.h"
#include "delivery/pieces/grouped_table.h"
#include "delivery/pieces/local_copy.h"
#include "delivery/pieces/piece_decode.h"
#include "delivery/pieces/piece_hashes.h"
#include "delivery/pieces/piece_plan.h"
#include "delivery/pieces/piece_table.h"
#include "delivery/pieces/side_by_side_requests.h"
#include "delivery/pieces/staged_pieces.h"
#include "delivery/release_check/release_check.h"
#include "platform/file_io.h"
#include "platform/sha256.h"
#include "zip/zip_records.h"

namespace tarnovek::install {
namespace {

// A table lists about 100 bytes per 64 KiB piece: 64 MiB covers files of 40 GiB.
constexpr std::size_t kPieceTableSizeLimit = 64 * 1024 * 1024;

FetchEnd refused(const std::string& reason) {
  return {FetchEnd::failed, "release check failed: " + reason};
}

FetchEnd failed(std::string text) {
  return {FetchEnd::failed, std::move(text)};
}

bool same_digest(std::string_view bytes, const platform::Sha256Digest& wanted) {
  return same_sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, wanted);
}

// The table must describe this very entry of the archive: a table of another build would make
// every piece fail.
template <typename Table>
bool table_fits_entry(const Table& table, const PlannedFile& file) {
  const zip::CentralRecord& record = file.record;
  return table.method == record.method && table.packed_size == record.compressed_size &&
         table.file_size == record.uncompressed_size && table.file_size == file.row->size &&
         table.file_sha256 == file.row->sha256 &&
         table.data_offset >= file.span_begin + zip::kLocalHeaderSize &&
         table.data_offset <= file.span_end &&
         table.packed_size <= file.span_end - table.data_offset;
}

// What using one fetched piece came to.
enum class PieceUse { written, mismatch, failed };

}  // namespace

std::string piece_table_address(const std::string& archive_url, const ManifestFile& row) {
  return release_address(archive_url, ".pieces/" + platform::to_hex(row.pieces->sha256));
}

struct PieceUpdates::State {
  struct File {
    const PlannedFile* file;
    PieceTable table;
    std::optional<StagedPieces> staged;
    PiecePlan plan;
    std::uint64_t merge_gap = kPieceMergeGap;
  };
  // A file whose table is of format 2, until its groups are resolved.
  struct Grouped {
    const PlannedFile* file;
    GroupedTable table;
    bool staged_before = false;  // an earlier install left its staged file
  };

  State(std::vector<PlannedFile> f, const StagingFolder& s, RangeRequests& r, RetrySchedule& t,
        InstallObserver& o)
      : planned(std::move(f)), staging(s), requests(r), retries(t), observer(o) {}

  const std::vector<PlannedFile> planned;
  const StagingFolder& staging;
  RangeRequests& requests;
  RetrySchedule& retries;
  InstallObserver& observer;
  std::vector<File> files;
  PieceDecoder decoder;
  std::vector<std::uint8_t> packed = std::vector<std::uint8_t>(kMostPackedPieceSize);
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(kPieceMaxSize);
  std::size_t copied = 0;
  bool staged_any = false;
  bool check_failed = false;
  std::string use_failure;  // PieceUse::failed: the system's error text
  std::vector<std::size_t> tables_missing;
  std::uint64_t table_bytes = 0;

  bool stopped() const { return observer.stop_requested(); }

  // A table the server does not have leaves both tables empty: the file is fetched whole. One
  // that arrives must be exactly the signed manifest's; its first line tells its format.
  FetchEnd fetch_table(const PlannedFile& file, std::optional<PieceTable>& table,
                       std::optional<GroupedTable>& grouped, InstallProgress& progress) {
    const ManifestFile& row = *file.row;
    const std::string what = "the piece table of " + row.name;
    // Read no further than the size the manifest names, within the bound for any table.
    const auto limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(row.pieces->size, kPieceTableSizeLimit));
    auto text = fetch_release_file(piece_table_address(requests.url(), row), limit, what,
                                   [this] { return stopped(); });
    if (!text) return failed(text.error());
    if (!*text) return {};
    table_bytes += (*text)->size();
    progress.bytes_done += (*text)->size();
    observer.report(progress);
    if ((*text)->size() != row.pieces->size || !same_digest(**text, row.pieces->sha256)) {
      return refused(what + " does not match the release manifest");
    }
    if ((*text)->starts_with(kGroupedTableHeader)) {
      auto top = parse_grouped_table(
          {reinterpret_cast<const std::uint8_t*>((*text)->data()), (*text)->size()});
      if (!top) return refused("malformed piece table of " + row.name + ": " + top.error());
      if (!table_fits_entry(*top, file)) return refused(what + " does not match the archive");
      grouped.emplace(std::move(*top));
      return {};
    }
    auto parsed = parse_piece_table(**text);
    if (!parsed) return refused("malformed piece table of " + row.name + ": " + parsed.error());
    if (!table_fits_entry(*parsed, file)) return refused(what + " does not match the archive");
    table.emplace(std::move(*parsed));
    return {};
  }

  FetchEnd prepare(InstallProgress& progress) {
    files.reserve(planned.size());
    progress.phase = InstallPhase::downloading;
    progress.bytes_done = 0;
    progress.bytes_total.reset();
    std::vector<Grouped> grouped;
    for (const PlannedFile& file : planned) {
      std::optional<PieceTable> table;
      std::optional<GroupedTable> top;
      if (auto fetched = fetch_table(file, table, top, progress); fetched.kind != FetchEnd::done) {
        return fetched;
      }
      if (top) {
        grouped.push_back(Grouped{&file, std::move(*top)});
      } else if (table) {
        files.push_back(File{&file, std::move(*table), std::nullopt, {}});
      } else {
        tables_missing.push_back(file.index);
      }
    }
    if (!grouped.empty()) {
      if (auto resolved = prepare_grouped(grouped, progress); resolved.kind != FetchEnd::done) {
        return resolved;
      }
    }
    if (files.size() == grouped.size()) {
      for (File& work : files) work.plan = plan_pieces(*work.staged, work.merge_gap);
      return {};
    }
    std::vector<StagedPieces*> staged;
    std::vector<std::string> sources;
    for (File& work : files) {
      if (work.staged) continue;  // format 2: resolved above
      auto opened = StagedPieces::open(staging.staged_file(work.file->index), work.table);
      if (!opened) return failed(opened.error());
      if (opened->kept_count() > 0) staged_any = true;
      work.staged.emplace(std::move(*opened));
      staged.push_back(&*work.staged);
      // Every installed file about to be replaced is a source: data moved from one to another
      // is found too.
      sources.push_back(work.file->target);
    }
    auto copy = copy_local_pieces(sources, staged, [this] { return stopped(); });
    if (!copy) return failed(copy.error());
    copied += copy->copied;
    if (copy->copied > 0) staged_any = true;
    if (copy->stopped) return failed(kInstallPausedText);
    for (File& work : files) work.plan = plan_pieces(*work.staged, work.merge_gap);
    return {};
  }

  // Files whose tables are of format 2: the installed files read once, the groups they hold
  // written at once; the fine lists of the others fetched and checked, and their pieces that the
  // installed files hold copied. Each becomes a File with its whole table and staged file.
  FetchEnd prepare_grouped(std::vector<Grouped>& grouped, InstallProgress& progress) {
    std::vector<GroupTarget> targets;
    std::vector<std::string> sources;
    for (Grouped& work : grouped) {
      const std::string path = staging.staged_file(work.file->index);
      work.staged_before = platform::InputFile::open(path).has_value();
      targets.push_back(GroupTarget{&work.table, path});
      sources.push_back(work.file->target);
    }
    auto copy = copy_local_groups(sources, targets, [this] { return stopped(); });
    if (!copy) return failed(copy.error());
    for (const auto& held : copy->held) {
      for (const auto& group : held) {
        if (!group) continue;
        staged_any = true;
        copied += group->size();
      }
    }
    if (copy->stopped) return failed(kInstallPausedText);
    for (std::size_t t = 0; t < grouped.size(); ++t) {
      Grouped& work = grouped[t];
      const ManifestFile& row = *work.file->row;
      std::vector<std::size_t> wanted;
      for (std::size_t g = 0; g < work.table.groups.size(); ++g) {
        if (!copy->held[t][g]) wanted.push_back(g);
      }
      const std::string lists_url = piece_table_address(requests.url(), row) + ".lists";
      auto lists = fetch_fine_lists(requests.for_file(lists_url, work.table.lists_size), retries,
                                    work.table, wanted, progress, observer, table_bytes);
      if (!lists) return failed(lists.error());
      auto resolved = resolve_grouped_table(work.table, copy->held[t], *lists);
      if (!resolved) {
        check_failed = true;  // the groups written already are of no use without their lists
        return refused("the piece lists of " + row.name +
                       " do not match the release manifest: " + resolved.error());
      }
      File& file = files.emplace_back(
          File{work.file, std::move(resolved->table), std::nullopt, {}, kFinePieceMergeGap});
      auto opened = StagedPieces::open(targets[t].staged_path, file.table,
                                       std::move(resolved->written), work.staged_before);
      if (!opened) return failed(opened.error());
      if (opened->kept_count() > 0) staged_any = true;
      file.staged.emplace(std::move(*opened));
      auto listed = copy_listed_pieces(sources, *copy, *file.staged);
      if (!listed) return failed(listed.error());
      copied += *listed;
      if (*listed > 0) staged_any = true;
      if (stopped()) return failed(kInstallPausedText);
    }
    return {};
  }

  // Decodes piece `i` of `work` from its packed bytes, checks it and writes it.
  PieceUse use_piece(File& work, std::size_t i, std::span<const std::uint8_t> bytes_in) {
    const Piece& piece = work.table.pieces[i];
    auto window = work.staged->window_before(i);
    if (!window) {
      use_failure = window.error();
      return PieceUse::failed;
    }
    std::span<std::uint8_t> bytes(output.data(), piece.size);
    Status decoded = decoder.decode(work.table.method, bytes_in, *window, bytes);
    if (!decoded || !same_sha256(bytes, piece.sha256)) return PieceUse::mismatch;
    if (auto added = work.staged->write(i, bytes); !added) {
      use_failure = added.error();
      return PieceUse::failed;
    }
    staged_any = true;
    return PieceUse::written;
  }

  // Fetches pieces [first, end) of `work` with one request (again from the first piece not yet
  // written after a drop) and writes each once it decoded and matched its SHA-256. A fetched
  // piece that does not match is asked for again once; twice is the release's fault.
  FetchEnd fetch_run(File& work, std::size_t first, std::size_t end, InstallProgress& progress,
                     std::optional<std::size_t> failed_once = std::nullopt) {
    const std::vector<Piece>& pieces = work.table.pieces;
    std::size_t next = first;
    FetchEnd result;
    Status fetched = retries.repeat(
        [&]() -> AttemptEnd {
          while (next < end && work.staged->done(next)) ++next;
          if (next >= end) return attempt_finished();
          const Piece& last = pieces[end - 1];
          auto answer =
              requests.ask(pieces[next].packed_offset, last.packed_offset + last.packed_size - 1);
          if (answer.archive_changed) result = {FetchEnd::archive_changed, {}};
          if (!answer.body) return std::move(answer.end);
          for (; next < end; ++next) {
            const Piece& piece = pieces[next];
            for (std::size_t have = 0; have < piece.packed_size;) {
              if (stopped()) return fail(kInstallPausedText);
              auto got = answer.body->read(reinterpret_cast<char*>(packed.data()) + have,
                                           piece.packed_size - have);
              if (!got || *got == 0) {
                if (stopped()) return fail(kInstallPausedText);
                // The piece's bytes so far come again with the next attempt.
                *progress.bytes_total += have;
                return retry_after_drop(
                    "download read error: " +
                    (got ? std::string("error decoding response body") : got.error()));
              }
              have += *got;
              progress.bytes_done += *got;
              observer.report(progress);
            }
            // A piece done meanwhile (found in an installed file) is passed over.
            if (work.staged->done(next)) continue;
            switch (use_piece(work, next, {packed.data(), piece.packed_size})) {
              case PieceUse::written:
                break;
              case PieceUse::failed:
                return fail(use_failure);
              case PieceUse::mismatch:
                if (failed_once == next) {
                  check_failed = true;
                  return fail("release check failed: " + work.file->row->name +
                              " does not match the release manifest");
                }
                failed_once = next;
                *progress.bytes_total += run_bytes(work.table, next, end);
                return retry_at_once();
            }
          }
          answer.body->finish();
          return attempt_finished();
        },
        [&progress] { return progress; });
    if (!fetched) return failed(fetched.error());
    return result;
  }

  // Takes the answer to request `k` (pieces of `run`) from `side` as its bytes come, writing
  // each whole piece at once, so that the progress counts only bytes of pieces written (and of
  // the one arriving). Answers the first piece left to fetch one request at a time: run.end
  // when the answer came whole and every piece matched; otherwise `side` is done with, and
  // `failed_once` tells a piece that did not match.
  Result<std::size_t> take_answer(SideBySideRequests& side, std::size_t k, File& work,
                                  const PieceRun& run, InstallProgress& progress,
                                  std::optional<std::size_t>& failed_once) {
    const std::vector<Piece>& pieces = work.table.pieces;
    const std::uint64_t base = pieces[run.first].packed_offset;
    const std::uint64_t done_before = progress.bytes_done;
    std::size_t next = run.first;
    for (std::size_t seen = 0;;) {
      const auto arrival = side.wait_for_more(k, seen);
      for (; next < run.end; ++next) {
        const Piece& piece = pieces[next];
        if (piece.packed_offset - base + piece.packed_size > arrival.bytes.size()) break;
        if (work.staged->done(next)) continue;
        auto use = use_piece(work, next,
                             arrival.bytes.subspan(piece.packed_offset - base, piece.packed_size));
        if (use == PieceUse::failed) return fail(use_failure);
        if (use == PieceUse::mismatch) {
          failed_once = next;
          break;
        }
      }
      seen = arrival.bytes.size();
      progress.bytes_done = done_before + seen;
      observer.report(progress);
      if (next == run.end) {
        side.release(k);
        return next;
      }
      if (failed_once || arrival.failed || stopped()) {
        // The bytes from the first piece not written on come again.
        *progress.bytes_total += seen - (pieces[next].packed_offset - base);
        return next;
      }
    }
  }

  FetchEnd fetch_all(InstallProgress& progress,
                     const std::function<void(const PlannedFile&)>& written) {
    std::vector<SideBySideRequests::Range> ranges;
    for (const File& work : files) {
      for (const PieceRun& run : work.plan.runs) {
        const Piece& last = work.table.pieces[run.end - 1];
        ranges.push_back({work.table.pieces[run.first].packed_offset,
                          last.packed_offset + last.packed_size - 1});
      }
    }
    std::optional<SideBySideRequests> side;
    if (requests.connections() > 1 && ranges.size() > 1) {
      side.emplace(requests, std::move(ranges), requests.connections());
    }
    std::size_t k = 0;
    for (File& work : files) {
      for (const PieceRun& run : work.plan.runs) {
        std::optional<std::size_t> failed_once;
        std::size_t from = run.first;
        if (side) {
          auto taken = take_answer(*side, k, work, run, progress, failed_once);
          if (!taken) return failed(taken.error());
          from = *taken;
          // Anything short of the whole answer: one request at a time from here on.
          if (from < run.end) side.reset();
        }
        ++k;
        if (stopped()) return failed(kInstallPausedText);
        if (from < run.end) {
          if (auto end = fetch_run(work, from, run.end, progress, failed_once);
              end.kind != FetchEnd::done) {
            return end;
          }
        }
      }
      auto whole = work.staged->finish();
      if (!whole) return failed(whole.error());
      if (!*whole) {
        check_failed = true;
        return refused(work.file->row->name + " does not match the release manifest");
      }
      written(*work.file);
      ++progress.entries_done;
      observer.report(progress);
    }
    return {};
  }
};

PieceUpdates::PieceUpdates(std::vector<PlannedFile> files, const StagingFolder& staging,
                           RangeRequests& requests, RetrySchedule& retries,
                           InstallObserver& observer)
    : state_(std::make_unique<State>(std::move(files), staging, requests, retries, observer)) {}

PieceUpdates::~PieceUpdates() = default;

FetchEnd PieceUpdates::prepare(InstallProgress& progress) {
  return state_->prepare(progress);
}

const std::vector<std::size_t>& PieceUpdates::tables_missing() const {
  return state_->tables_missing;
}

std::uint64_t PieceUpdates::table_bytes() const {
  return state_->table_bytes;
}

std::uint64_t PieceUpdates::fetch_bytes() const {
  std::uint64_t bytes = 0;
  for (const State::File& file : state_->files) bytes += file.plan.fetch_bytes;
  return bytes;
}

FetchEnd PieceUpdates::run(InstallProgress& progress,
                           const std::function<void(const PlannedFile&)>& written) {
  if (!progress.bytes_total) progress.bytes_total = progress.bytes_done;
  return state_->fetch_all(progress, written);
}

bool PieceUpdates::copies_any() const {
  return state_->copied > 0;
}

bool PieceUpdates::staged_any() const {
  return state_->staged_any;
}

bool PieceUpdates::check_failed() const {
  return state_->check_failed;
}

}  // namespace tarnovek::install
