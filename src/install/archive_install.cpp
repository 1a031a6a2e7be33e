#include "install/archive_install.h"

#include <memory>
#include <optional>

#include "delivery/common/entry_path.h"
#include "delivery/common/space_check.h"
#include "delivery/common/text_trim.h"
#include "delivery/release_check/background_digests.h"
#include "delivery/staging/staging_folder.h"
#include "delivery/staging/staging_steps.h"
#include "delivery/staging/swap_journal.h"
#include "delivery/staging/swap_recovery.h"
#include "install/game_dir.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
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

class Unpacker {
 public:
  Unpacker(zip::ZipArchive& archive, const StagingFolder& staging, InstallObserver& observer,
           std::span<char> buffer, std::uint64_t bytes_total, const SignedRelease* release)
      : archive_(archive),
        staging_(staging),
        observer_(observer),
        buffer_(buffer),
        release_(release) {
    progress_.phase = InstallPhase::unpacking;
    progress_.bytes_total = bytes_total;
    progress_.entries_total = archive.entry_count();
  }

  // Every file entry into the staging folder, in central-directory order; with a manifest,
  // every file's hash checked before the answer.
  Status run() {
    if (release_ != nullptr && release_->has_manifest()) {
      digests_ = std::make_unique<BackgroundDigests>(buffer_);
    }
    Status unpacked = unpack_entries();
    if (!digests_) return unpacked;
    // A file that failed its check is named even when a later entry failed to unpack: it is
    // the earlier fault.
    Status checked = digests_->wait_for_all();
    return checked ? unpacked : checked;
  }

 private:
  Status unpack_entries() {
    observer_.report(progress_);
    for (std::size_t i = 0; i < archive_.entry_count(); ++i) {
      if (observer_.stop_requested()) return fail(kInstallPausedText);
      auto entry = archive_.open_entry(i);
      if (!entry) return fail(entry.error());
      auto relative = entry->is_directory() ? std::nullopt : landing_name(entry->name(), staging_);
      if (relative) {
        auto check = file_check(*relative);
        if (!check) return fail(check.error());
        if (auto staged = stage(*entry, staging_.staged_file(i), std::move(*check)); !staged) {
          return staged;
        }
      }
      ++progress_.entries_done;
      observer_.report(progress_);
    }
    return {};
  }

  Result<std::shared_ptr<FileDigestCheck>> file_check(const std::string& relative) const {
    if (release_ == nullptr) return std::shared_ptr<FileDigestCheck>();
    auto check = release_->check_file(relative);
    if (!check) return fail(check.error());
    if (!*check) return std::shared_ptr<FileDigestCheck>();
    return std::make_shared<FileDigestCheck>(std::move(**check));
  }

  // The staged bytes are hashed as they are written, on the second thread: the file is never
  // read twice, and the unpack fills the other buffer meanwhile.
  Status stage(zip::ZipEntryReader& entry, const std::string& staged,
               std::shared_ptr<FileDigestCheck> check) {
    auto file = platform::OutputFile::create(staged);
    if (!file) return fail(file.error());
    for (;;) {
      if (observer_.stop_requested()) return fail(kInstallPausedText);
      const std::span<char> buffer = digests_ ? digests_->next_buffer() : buffer_;
      auto got = entry.read(buffer.data(), buffer.size());
      if (!got) return fail(got.error());
      if (*got == 0) break;
      if (auto written = file->write(buffer.data(), *got); !written) return written;
      if (check) digests_->hash(check, *got);
      progress_.bytes_done += *got;
      observer_.report(progress_);
    }
    if (auto closed = file->close(); !closed) return closed;
    if (check) digests_->finish(check);
    return {};
  }

  zip::ZipArchive& archive_;
  const StagingFolder& staging_;
  InstallObserver& observer_;
  std::span<char> buffer_;
  const SignedRelease* release_;
  InstallProgress progress_;
  // Made when the release has a manifest.
  std::unique_ptr<BackgroundDigests> digests_;
};

// Folders made and staged files renamed into place, entry by entry in central-directory order,
// so that two entries with one target end as today's direct unpack ended (the later wins) and
// each failure text comes from the same operation as before: making a folder where a file is,
// or replacing a folder, a read-only file or (on Windows) a file in use.
Status swap_in(zip::ZipArchive& archive, const std::string& game_dir, const StagingFolder& staging,
               SwapJournal& journal, InstallObserver& observer) {
  InstallProgress progress;
  progress.phase = InstallPhase::moving;
  progress.entries_total = archive.entry_count();
  observer.report(progress);
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    auto info = archive.entry_info(i);
    if (!info) return fail(info.error());
    if (auto relative = landing_name(info->name, staging)) {
      const std::string target = entry_target(game_dir, *relative);
      if (info->directory) {
        if (auto made = journal.create_folders(target, folders_on_the_way(game_dir, *relative));
            !made) {
          return made;
        }
      } else {
        if (auto placed =
                journal.place_file_entry(game_dir, *relative, target, staging.staged_file(i));
            !placed) {
          return placed;
        }
      }
    }
    ++progress.entries_done;
    observer.report(progress);
  }
  return {};
}

Status unpack_and_swap(zip::ZipArchive& archive, const std::string& game_dir,
                       const std::string& version, InstallObserver& observer,
                       std::span<char> buffer, std::uint64_t bytes_total, SwapJournal& journal,
                       const StagingFolder& staging, const SignedRelease* release) {
  Unpacker unpacker(archive, staging, observer, buffer, bytes_total, release);
  if (auto unpacked = unpacker.run(); !unpacked) return unpacked;
  // Staged too, so the version file is swapped in whole and never left half-written.
  if (auto written =
          platform::write_whole_file(staging.version_file(), trim_unicode_white_space(version));
      !written) {
    return written;
  }
  // From here on a killed launcher leaves a swap half done: the next install takes it up from
  // the journal.
  if (auto journaled = journal.write_to(staging.swap_journal()); !journaled) return journaled;
  if (auto swapped = swap_in(archive, game_dir, staging, journal, observer); !swapped) {
    return swapped;
  }
  // Last, so that an interrupted install keeps telling the old version.
  return journal.place_file(staging.version_file(),
                            platform::path_join(game_dir, kVersionFileName));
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
  if (!done) {
    // The replaced files are in the staging folder until they are back in place: if one
    // cannot be put back, the folder stays so that nothing of the installed client is lost.
    if (!journal.put_back_files()) return done;
    journal.discard_file();
    (void)staging.remove();
    journal.remove_made_folders();
    return done;
  }
  // The staging folder now holds only the replaced files and the journal, which goes last; a
  // removal that fails here leaves it for the next install to clear, and the install has still
  // succeeded.
  journal.commit();
  journal.remove_backups_beside_targets();
  journal.discard_file();
  (void)staging.remove();
  return done;
}

}  // namespace tarnovek::install
