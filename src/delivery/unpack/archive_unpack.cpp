#include "delivery/unpack/archive_unpack.h"

#include <memory>

#include "delivery/release_check/background_digests.h"
#include "delivery/staging/staging_steps.h"
#include "platform/file_io.h"

namespace tarnovek::install {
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
    // The swap flushes every staged file before its first rename; started now, the writing
    // overlaps with the unpack of the next entries.
    file->start_writeback();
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

}  // namespace

Status unpack_archive(zip::ZipArchive& archive, const StagingFolder& staging,
                      InstallObserver& observer, std::span<char> buffer, std::uint64_t bytes_total,
                      const SignedRelease* release) {
  return Unpacker(archive, staging, observer, buffer, bytes_total, release).run();
}

}  // namespace tarnovek::install
