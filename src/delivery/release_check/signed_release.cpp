/*
 * Holds a release's archive and the installed files against its manifest, so that an install goes
 * on only when they agree. before_download, check_archive and check_directory can each set off
 * fetch_manifest, which stores the manifest and its index once. rows, check_file and order_to_keep
 * only read what it stored, so they come after. A repair check also leaves its findings in
 * damaged_ for the later look at installed files.
 */
#include "delivery/release_check/signed_release.h"

#include "delivery/release_check/release_order.h"
#include "text/text_trim.h"
#include "zip/zip_names.h"

namespace tarnovek::install {

// The class's declaration order sets the members up, and two of them lean on it: repair_ compares
// with the version_ already trimmed, and kept_order_ reads from game_dir_. With version "1.4 " and
// installed version "1.4", version_ becomes "1.4" and the install is a repair.
SignedRelease::SignedRelease(std::string archive_url, std::string game_dir, std::string version,
                             std::string_view installed_version, ReleaseTrust trust,
                             StopRequested stop)
    : archive_url_(std::move(archive_url)),
      game_dir_(std::move(game_dir)),
      version_(text::trim_unicode_white_space(version)),
      installed_version_(installed_version),
      repair_(installed_version == version_),
      kept_order_(read_kept_order(game_dir_)),
      trust_(std::move(trust)),
      stop_(std::move(stop)) {
  // A client that keeps an order came from a signed release: an unsigned one must not replace it.
  if (kept_order_ && *kept_order_) trust_.manifest_required = true;
}

Status SignedRelease::fetch_manifest() {
  if (fetched_) return {};
  if (!kept_order_) return fail(kept_order_.error());
  auto manifest = fetch_release_manifest(archive_url_, version_, trust_, stop_);
  if (!manifest) return fail(manifest.error());
  if (*manifest) {
    if (auto newer = check_release_order(**manifest, *kept_order_, installed_version_,
                                         trust_.publisher_keys);
        !newer) {
      return newer;
    }
  }
  // Set on success alone, with or without a manifest: an unsigned release is not asked for one
  // again, while a failed fetch or order check leaves manifest_ empty and the next call tries
  // anew.
  fetched_ = true;
  manifest_ = std::move(*manifest);
  if (manifest_) index_ = std::make_unique<ManifestIndex>(*manifest_);
  return {};
}

Result<bool> SignedRelease::before_download(InstallObserver& observer, std::span<char> buffer) {
  if (!trust_.manifest_required && !repair_) return false;
  if (auto fetched = fetch_manifest(); !fetched) return fail(fetched.error());
  if (!manifest_ || !repair_) return false;
  auto damaged = find_damaged_files(game_dir_, *manifest_, buffer, stop_);
  if (!damaged) return fail(damaged.error());
  observer.files_checked(manifest_->files.size(), damaged->size());
  // Filled even when nothing differs, since an empty set still says that the files were hashed. It
  // holds addresses of rows in manifest_, which must therefore stay in place from here on.
  damaged_.emplace(damaged->begin(), damaged->end());
  if (!damaged->empty()) return false;
  // Every file is the release's: a client that kept no order (or an older one of this same
  // version, packed again) takes this release's order now; one that keeps it is left alone.
  auto order = order_to_keep();
  if (order && *kept_order_ != order) {
    if (auto kept = keep_release_order(game_dir_, *order); !kept) {
      return fail("cannot keep the release's order: " + kept.error());
    }
  }
  return true;
}

std::optional<KeptOrder> SignedRelease::order_to_keep() const {
  if (!manifest_ || !manifest_->order) return std::nullopt;
  return KeptOrder{*manifest_->order, manifest_->signer};
}

Status SignedRelease::check_archive(std::uint64_t archive_size, zip::ZipArchive& archive) {
  if (auto fetched = fetch_manifest(); !fetched) return fetched;
  if (!manifest_) return {};
  // The list first: a file too many or too few is the clearer text than a size.
  if (auto listed = check_archive_entries(archive, *index_, *manifest_); !listed) return listed;
  return check_archive_size(archive_size, *manifest_);
}

Status SignedRelease::check_directory(const zip::ArchiveDirectory& directory,
                                      std::uint64_t archive_size) {
  if (auto fetched = fetch_manifest(); !fetched) return fetched;
  if (!manifest_) return {};
  EntryListCheck list(*index_, *manifest_);
  for (const zip::CentralRecord& record : directory.records) {
    if (auto added = list.add(record.name, zip::is_directory_name(record.name)); !added) {
      return added;
    }
  }
  if (auto listed = list.finish(); !listed) return listed;
  return check_archive_size(archive_size, *manifest_);
}

const ReleaseRows* SignedRelease::rows() const {
  return manifest_ ? this : nullptr;
}

const ManifestFile* SignedRelease::row(const std::string& relative) const {
  // index_ needs no null check: outside callers get here through rows(), which hands out this
  // object only when manifest_, and with it index_, is set.
  return index_->find(manifest_name(relative));
}

bool SignedRelease::installed_matches(const ManifestFile& row, const std::string& target,
                                      std::span<char> buffer, const StopRequested& stop) const {
  // The lookup goes by address, so `row` must be the manifest's own row: a copy would not be found
  // and would count as intact.
  if (damaged_) return !damaged_->contains(&row);
  return installed_file_matches(target, row, buffer, stop);
}

Result<std::optional<FileDigestCheck>> SignedRelease::check_file(
    std::string_view safe_relative_path) const {
  // Nothing is fetched here, so check_archive or check_directory must have run first.
  if (!manifest_) return std::optional<FileDigestCheck>();
  const std::string name = manifest_name(safe_relative_path);
  const ManifestFile* row = index_->find(name);
  if (row == nullptr) {
    return fail("release check failed: " + name + " is in the archive but not in the manifest");
  }
  return std::optional<FileDigestCheck>(std::in_place, *row);
}

}  // namespace tarnovek::install
