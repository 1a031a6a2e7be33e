#include "delivery/pieces/piece_updates.h"

#include <algorithm>
#include <optional>
#include <string>

#include "delivery/pieces/content_cuts.h"
#include "delivery/pieces/local_pieces.h"
#include "delivery/pieces/piece_decode.h"
#include "delivery/pieces/piece_plan.h"
#include "delivery/pieces/piece_table.h"
#include "delivery/pieces/piece_writer.h"
#include "delivery/release_check/release_check.h"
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
  platform::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  auto digest = sha.finish();
  return digest && *digest == wanted;
}

// The table must describe this very entry of the archive: a table of another build would make
// every piece fail.
bool table_fits_entry(const PieceTable& table, const PlannedFile& file) {
  const zip::CentralRecord& record = file.record;
  return table.method == record.method && table.packed_size == record.compressed_size &&
         table.file_size == record.uncompressed_size && table.file_size == file.row->size &&
         table.file_sha256 == file.row->sha256 &&
         table.data_offset >= file.span_begin + zip::kLocalHeaderSize &&
         table.data_offset <= file.span_end &&
         table.packed_size <= file.span_end - table.data_offset;
}

}  // namespace

std::string piece_table_address(const std::string& archive_url, const ManifestFile& row) {
  return release_address(archive_url, ".pieces/" + platform::to_hex(row.pieces->sha256));
}

struct PieceUpdates::State {
  struct File {
    const PlannedFile* file;
    PieceTable table;
    std::optional<PieceWriter> writer;
    PiecePlan plan;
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
  LocalPieces local;
  PieceDecoder decoder;
  std::vector<std::uint8_t> packed = std::vector<std::uint8_t>(kMostPackedPieceSize);
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(kPieceMaxSize);
  bool staged_any = false;
  bool check_failed = false;
  std::vector<std::size_t> tables_missing;
  std::uint64_t table_bytes = 0;

  bool stopped() const { return observer.stop_requested(); }

  // A table the server does not have leaves `table` empty: the file is fetched whole. One that
  // arrives must be exactly the signed manifest's.
  FetchEnd fetch_table(const PlannedFile& file, std::optional<PieceTable>& table,
                       InstallProgress& progress) {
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
    for (const PlannedFile& file : planned) {
      std::optional<PieceTable> table;
      if (auto fetched = fetch_table(file, table, progress); fetched.kind != FetchEnd::done) {
        return fetched;
      }
      if (!table) {
        tables_missing.push_back(file.index);
        continue;
      }
      files.push_back(File{&file, std::move(*table), std::nullopt, {}});
    }
    // Every installed file about to be replaced is a source: data moved from one to another
    // is found too.
    for (const File& work : files) {
      if (!local.add_file(work.file->target, [this] { return stopped(); })) {
        return failed(kInstallPausedText);
      }
    }
    for (File& work : files) {
      auto writer = PieceWriter::open(staging.staged_file(work.file->index), work.table, output);
      if (!writer) return failed(writer.error());
      if (writer->kept_bytes() > 0) staged_any = true;
      work.plan = plan_pieces(work.table, writer->next_piece(), local);
      work.writer.emplace(std::move(*writer));
    }
    return {};
  }

  // Fetches pieces [first, end) of `work` with one request (again from the first piece not yet
  // written after a drop) and writes each once it decoded and matched its SHA-256. A fetched
  // piece that does not match is asked for again once; twice is the release's fault.
  FetchEnd fetch_run(File& work, std::size_t first, std::size_t end, InstallProgress& progress) {
    const std::vector<Piece>& pieces = work.table.pieces;
    std::size_t next = first;
    std::optional<std::size_t> failed_once;
    FetchEnd result;
    Status fetched = retries.repeat(
        [&]() -> AttemptEnd {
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
            std::span<std::uint8_t> bytes(output.data(), piece.size);
            Status decoded = decoder.decode(work.table.method, {packed.data(), piece.packed_size},
                                            work.writer->window(), bytes);
            if (!decoded ||
                !same_digest({reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                             piece.sha256)) {
              if (failed_once == next) {
                check_failed = true;
                return fail("release check failed: " + work.file->row->name +
                            " does not match the release manifest");
              }
              failed_once = next;
              *progress.bytes_total +=
                  pieces[end - 1].packed_offset + pieces[end - 1].packed_size - piece.packed_offset;
              return retry_at_once();
            }
            if (auto added = work.writer->add(bytes); !added) return fail(added.error());
            staged_any = true;
          }
          answer.body->finish();
          return attempt_finished();
        },
        [&progress] { return progress; });
    if (!fetched) return failed(fetched.error());
    return result;
  }

  FetchEnd build(File& work, InstallProgress& progress) {
    const std::vector<Piece>& pieces = work.table.pieces;
    std::size_t run = 0;
    for (std::size_t i = work.writer->next_piece(); i < pieces.size();) {
      if (stopped()) return failed(kInstallPausedText);
      if (run < work.plan.runs.size() && work.plan.runs[run].first == i) {
        const PieceRun& fetch = work.plan.runs[run++];
        if (auto end = fetch_run(work, fetch.first, fetch.end, progress);
            end.kind != FetchEnd::done) {
          return end;
        }
        i = fetch.end;
        continue;
      }
      const Piece& piece = pieces[i];
      std::span<std::uint8_t> bytes(output.data(), piece.size);
      const LocalPiece* held = work.plan.local[i];
      if (held != nullptr && local.read(*held, piece.sha256, bytes)) {
        if (auto added = work.writer->add(bytes); !added) return failed(added.error());
        staged_any = true;
      } else {
        // The installed file changed since it was cut: this piece is fetched instead.
        *progress.bytes_total += piece.packed_size;
        if (auto end = fetch_run(work, i, i + 1, progress); end.kind != FetchEnd::done) return end;
      }
      ++i;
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
  for (State::File& work : state_->files) {
    if (auto end = state_->build(work, progress); end.kind != FetchEnd::done) return end;
    auto whole = work.writer->finish();
    if (!whole) return failed(whole.error());
    if (!*whole) {
      state_->check_failed = true;
      return refused(work.file->row->name + " does not match the release manifest");
    }
    written(*work.file);
    ++progress.entries_done;
    state_->observer.report(progress);
  }
  return {};
}

bool PieceUpdates::copies_any() const {
  for (const State::File& file : state_->files) {
    for (const LocalPiece* piece : file.plan.local) {
      if (piece != nullptr) return true;
    }
  }
  return false;
}

bool PieceUpdates::staged_any() const {
  return state_->staged_any;
}

bool PieceUpdates::check_failed() const {
  return state_->check_failed;
}

}  // namespace tarnovek::install
