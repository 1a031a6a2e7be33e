#include "install/ranged_install.h"

#include <optional>
#include <vector>

#include "delivery/fetch/archive_tail_fetch.h"
#include "delivery/fetch/fetched_files.h"
#include "delivery/fetch/range_requests.h"
#include "delivery/fetch/ranged_transfer.h"
#include "delivery/pieces/piece_updates.h"
#include "delivery/plan/update_plan.h"
#include "delivery/staging/staged_install.h"
#include "delivery/staging/staging_folder.h"
#include "delivery/staging/staging_steps.h"
#include "delivery/staging/swap_journal.h"
#include "install/closing_steps.h"
#include "install/game_dir.h"
#include "platform/file_moves.h"
#include "platform/paths.h"
#include "zip/archive_tail.h"
#include "zip/entry_path.h"
#include "zip/zip_names.h"

namespace tarnovek::install {
namespace {

// An archive replaced on the server while it is fetched restarts the plan; one replaced again
// and again is given up on.
constexpr int kMaxPlanStarts = 4;

// The ranged path's steps in order: the archive's tail and directory, the signed release's
// check, the plan against the game directory (files fetched earlier kept), the transfer into
// the staging folder, and the swap with the version file last.
class RangedInstall {
 public:
  RangedInstall(const std::string& url, const std::string& game_dir, const std::string& version,
                InstallObserver& observer, const DownloadOptions& download,
                const RangedInstallOptions& options)
      : game_dir_(game_dir),
        version_(version),
        observer_(observer),
        options_(options),
        requests_(url, download, observer),
        retries_(download, observer) {}

  std::optional<Status> run() {
    for (int start = 0; start < kMaxPlanStarts; ++start) {
      ArchiveTailFetch tail(requests_, retries_, progress_);
      auto probe = tail.probe();
      if (!probe) return Status(fail(probe.error()));
      if (!*probe) return std::nullopt;
      archive_size_ = (*probe)->total;
      validator_ = (*probe)->validator;
      FetchEnd end = install_once(tail);
      if (end.kind == FetchEnd::done) return Status{};
      if (end.kind == FetchEnd::failed) return Status(fail(end.text));
      if (end.kind == FetchEnd::not_ranged) return std::nullopt;
    }
    return Status(fail("download error: the client archive kept changing on the server for url (" +
                       requests_.url() + ")"));
  }

 private:
  FetchEnd install_once(ArchiveTailFetch& tail) {
    std::optional<zip::ArchiveDirectory> directory;
    if (auto end = tail.read_directory(directory); end.kind != FetchEnd::done) return end;
    // A signed release: the archive's files and size must be the manifest's before anything
    // is planned or written.
    const ReleaseRows* rows = nullptr;
    if (options_.release != nullptr) {
      if (auto checked = options_.release->check_directory(*directory, archive_size_); !checked) {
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
    const FetchedArchive archive{requests_.url(), validator_, archive_size_};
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
        *directory, archive_size_, game_dir_, true, rows,
        [this] { return observer_.stop_requested(); }, staged ? &*staged : nullptr);
    if (plan.stopped) return {FetchEnd::failed, kInstallPausedText};
    std::uint64_t needed = 0;
    for (const PlannedFile& file : plan.files) needed += file.record.uncompressed_size;
    for (const PlannedFile& file : plan.pieced) needed += file.record.uncompressed_size;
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
      // Large files with piece tables: their tables and what the game directory holds of
      // them are known before the first byte of the archive is fetched, so the progress
      // counts only the pieces to fetch, and the tables. A file whose table the server does
      // not have is fetched whole with the other files.
      std::optional<PieceUpdates> pieces;
      TransferEnd transfer;
      if (!plan.pieced.empty()) {
        pieces.emplace(plan.pieced, staging, requests_, retries_, observer_);
        transfer.end = pieces->prepare(progress_);
        // Fine lists that fail their check make the groups already written worthless.
        transfer.unpack_failed = pieces->check_failed();
        fetch_whole_instead(plan, pieces->tables_missing());
        plan.pieced_fetch_bytes = pieces->fetch_bytes();
        plan.pieces_copied = pieces->copies_any();
        plan.table_bytes = pieces->table_bytes();
      }
      if (transfer.end.kind == FetchEnd::done) {
        transfer =
            transfer_plan(plan, archive_size_, staging, fetched_record ? &*fetched_record : nullptr,
                          requests_, retries_, observer_, progress_);
      }
      if (transfer.end.kind == FetchEnd::done && pieces) {
        transfer.end = pieces->run(progress_, [&fetched_record](const PlannedFile& file) {
          if (fetched_record) fetched_record->add(file.index, file.record);
        });
        transfer.unpack_failed = pieces->check_failed();
      }
      end = transfer.end;
      // Paused, out of retries or refused by the server: what was fetched and checked waits
      // for the next install of this archive, whole files and the whole pieces of a file begun.
      // Bytes that failed a check (a damaged archive, a file that is not the manifest's)
      // discard everything, as before.
      const bool staged_any =
          plan.held.size() + transfer.files_written > 0 || (pieces && pieces->staged_any());
      keep_fetched =
          end.kind == FetchEnd::failed && !transfer.unpack_failed && fetched_record && staged_any;
      if (end.kind == FetchEnd::done && plan.failure) end = {FetchEnd::failed, *plan.failure};
      if (end.kind == FetchEnd::done) {
        // From here on a killed launcher leaves a swap half done: the next install takes it up
        // from the journal.
        auto closing = stage_closing_steps(staging, game_dir_, version_, options_.release);
        Status swapped = closing ? swap_in(*directory, plan, staging, journal, std::move(*closing))
                                 : Status(fail(closing.error()));
        if (!swapped) end = {FetchEnd::failed, swapped.error()};
      }
    }
    (void)close_staged_install(end.kind == FetchEnd::done ? Status{} : Status(fail(end.text)),
                               journal, staging,
                               keep_fetched ? StagedFiles::keep : StagedFiles::discard);
    return end;
  }

  // In central-directory order: folders made, fetched files renamed over the installed ones
  // (kept files stay as they are), then the release's order and the version file (`closing`).
  Status swap_in(const zip::ArchiveDirectory& directory, const UpdatePlan& plan,
                 const StagingFolder& staging, SwapJournal& journal,
                 std::vector<SwapStep> closing) {
    InstallProgress moving;
    moving.phase = InstallPhase::moving;
    moving.entries_total = plan.files.size() + plan.held.size() + plan.pieced.size();
    observer_.report(moving);
    std::vector<bool> fetched(directory.records.size(), false);
    for (const PlannedFile& file : plan.files) fetched[file.index] = true;
    for (const PlannedFile& file : plan.pieced) fetched[file.index] = true;
    for (const PlannedFile& file : plan.held) fetched[file.index] = true;
    std::vector<SwapStep> steps;
    std::vector<bool> counted;  // a file entry, shown in the progress
    for (std::size_t i = 0; i < directory.records.size(); ++i) {
      const zip::CentralRecord& record = directory.records[i];
      auto relative = landing_name(record.name, staging);
      if (!relative) continue;
      const bool folder = zip::is_directory_name(record.name);
      if (!folder && !fetched[i]) continue;
      steps.push_back(entry_swap_step(game_dir_, *relative, folder, staging.staged_file(i)));
      counted.push_back(!folder);
    }
    for (SwapStep& step : closing) {
      steps.push_back(std::move(step));
      counted.push_back(false);
    }
    return run_swap(journal, staging, std::move(steps), [&](std::size_t index) {
      if (!counted[index]) return;
      ++moving.entries_done;
      observer_.report(moving);
    });
  }

  const std::string& game_dir_;
  const std::string& version_;
  InstallObserver& observer_;
  const RangedInstallOptions& options_;
  RangeRequests requests_;
  RetrySchedule retries_;
  // The archive as the tail probe found it.
  std::uint64_t archive_size_ = 0;
  std::string validator_;
  InstallProgress progress_;
};

}  // namespace

std::optional<Status> install_by_ranges(const std::string& url, const std::string& game_dir,
                                        const std::string& version, InstallObserver& observer,
                                        const DownloadOptions& download,
                                        const RangedInstallOptions& options) {
  return RangedInstall(url, game_dir, version, observer, download, options).run();
}

}  // namespace tarnovek::install
