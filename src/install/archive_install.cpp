#include "install/archive_install.h"

#include <memory>
#include <optional>

#include "delivery/staging/staged_install.h"
#include "delivery/staging/staging_folder.h"
#include "delivery/staging/staging_steps.h"
#include "delivery/staging/swap_journal.h"
#include "delivery/staging/swap_recovery.h"
#include "delivery/unpack/archive_unpack.h"
#include "install/closing_steps.h"
#include "install/game_dir.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "text/size_text.h"
#include "text/text_trim.h"
#include "zip/entry_path.h"
#include "zip/zip_archive.h"
#include "zip/zip_names.h"

namespace tarnovek::install {

namespace {

// The bytes the unpack writes, by the central directory's declared sizes. Replaced files are
// kept until the install ends, so this whole amount must be free, not the difference from the
// installed client.
Result<std::uint64_t> bytes_to_unpack(zip::ZipArchive& archive) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    auto info = archive.entry_info(i);
    if (!info) return fail(info.error());
    if (!info->directory && landing_name(info->name)) total += info->uncompressed_size;
  }
  return total;
}

}  // namespace

namespace {

// Folders made and staged files renamed into place, entry by entry in central-directory order,
// so that two entries with one target end as today's direct unpack ended (the later wins) and
// each failure text comes from the same operation as before: making a folder where a file is,
// or replacing a folder, a read-only file or (on Windows) a file in use. The version file comes
// last, after the release's order.
Status swap_in(zip::ZipArchive& archive, const std::string& game_dir, const StagingFolder& staging,
               SwapJournal& journal, InstallObserver& observer, std::vector<SwapStep> closing) {
  InstallProgress progress;
  progress.phase = InstallPhase::moving;
  progress.entries_total = archive.entry_count();
  observer.report(progress);
  std::vector<SwapStep> steps;
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    auto info = archive.entry_info(i);
    if (!info) return fail(info.error());
    if (auto relative = landing_name(info->name, staging)) {
      steps.push_back(
          entry_swap_step(game_dir, *relative, info->directory, staging.staged_file(i)));
    } else {
      // A skipped entry counts as done at once.
      ++progress.entries_done;
    }
  }
  const std::size_t entry_steps = steps.size();
  steps.insert(steps.end(), std::make_move_iterator(closing.begin()),
               std::make_move_iterator(closing.end()));
  return run_swap(journal, staging, std::move(steps), [&](std::size_t index) {
    if (index >= entry_steps) return;
    ++progress.entries_done;
    observer.report(progress);
  });
}

Status unpack_and_swap(zip::ZipArchive& archive, const std::string& game_dir,
                       const std::string& version, InstallObserver& observer,
                       std::span<char> buffer, std::uint64_t bytes_total, SwapJournal& journal,
                       const StagingFolder& staging, const SignedRelease* release) {
  if (auto unpacked = unpack_archive(archive, staging, observer, buffer, bytes_total, release);
      !unpacked) {
    return unpacked;
  }
  auto closing = stage_closing_steps(staging, game_dir, version, release);
  if (!closing) return fail(closing.error());
  // From here on a killed launcher leaves a swap half done: the next install takes it up from
  // the journal.
  return swap_in(archive, game_dir, staging, journal, observer, std::move(*closing));
}

}  // namespace

Status install_archive(const std::string& archive_path, const std::string& game_dir,
                       const std::string& version, InstallObserver& observer,
                       std::span<char> buffer, SignedRelease* release) {
  auto input = platform::InputFile::open(archive_path);
  if (!input) return fail(input.error());
  auto archive_size = input->size();
  if (!archive_size) return fail(archive_size.error());
  auto archive = zip::ZipArchive::open(std::move(*input));
  if (!archive) return fail("bad zip: " + archive.error());
  if (release != nullptr) {
    if (auto checked = release->check_archive(*archive_size, *archive); !checked) return checked;
  }

  // A swap that a killed launcher left half done is put back or finished first; then its staging
  // folder is cleared: its space counts as free, and it is never part of the client.
  if (auto recovered = finish_interrupted_swap(game_dir); !recovered) return recovered;
  StagingFolder staging(game_dir);
  if (auto cleared = staging.remove(); !cleared) return cleared;
  auto needed = bytes_to_unpack(*archive);
  if (!needed) return fail(needed.error());
  if (auto fits = check_free_space(game_dir, *needed); !fits) return fits;

  SwapJournal journal(staging.backup_folder());
  Status done = make_game_dir(game_dir, journal);
  if (done) done = staging.create();
  if (done) {
    done = unpack_and_swap(*archive, game_dir, version, observer, buffer, *needed, journal, staging,
                           release);
  }
  return close_staged_install(std::move(done), journal, staging);
}

}  // namespace tarnovek::install
