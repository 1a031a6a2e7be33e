// The signed release check as the install runs it, step by step: the manifest is fetched (and
// a client already at the wanted version is hashed, so an intact one needs no download), the
// downloaded archive is compared with the manifest before anything is unpacked, and each file
// is hashed as it is written and compared before the staged files move into place. The ranged
// install checks the archive's directory instead and plans by the manifest's rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "delivery/progress/install_progress.h"
#include "delivery/release_check/release_check.h"
#include "delivery/release_check/release_order.h"
#include "platform/result.h"
#include "zip/archive_tail.h"
#include "zip/zip_archive.h"

namespace tarnovek::install {

class SignedRelease final : private ReleaseRows {
 public:
  // `stop` (the player's pause) ends the manifest's fetch and the hashing of installed files
  // with kInstallPausedText.
  // `installed_version`: the version the game directory's version file names; the same as
  // `version` makes the install a repair. The installed release's kept order is read here
  // (release_order.h): with one kept, the release must have a manifest whatever `trust` says,
  // and it is fetched first, so that dropping the manifest cannot turn the order check off.
  SignedRelease(std::string archive_url, std::string game_dir, std::string version,
                std::string_view installed_version, ReleaseTrust trust, StopRequested stop = {});

  // Before the download. The manifest is fetched first when the release must have one (no
  // archive is downloaded for nothing) and when the installed client is at the wanted version
  // already (a repair): then the installed files are hashed, `observer` learns how many
  // differ, and true means every file is intact and nothing needs fetching. Otherwise the
  // manifest waits until the archive has come, so the archive's own failures read as before.
  Result<bool> before_download(InstallObserver& observer, std::span<char> buffer);

  // After the download, before anything is unpacked: the manifest (fetched now if not yet),
  // the archive's size and its list of files.
  Status check_archive(std::uint64_t archive_size, zip::ZipArchive& archive);

  // The same for a ranged install, from the central directory read from the archive's tail and
  // the archive's total size as the server gave it.
  Status check_directory(const zip::ArchiveDirectory& directory, std::uint64_t archive_size);

  // What a ranged install plans with once check_directory passed: the manifest's rows, or
  // nullptr when the release has no manifest. The installed files a repair check hashed are
  // not hashed again.
  const ReleaseRows* rows() const;

  // The check of one file entry's content, by its safe relative path; nullopt when the
  // release has no manifest.
  Result<std::optional<FileDigestCheck>> check_file(std::string_view safe_relative_path) const;

  // True once a manifest has been fetched for this release.
  bool has_manifest() const { return manifest_.has_value(); }

  // The archive's size as the manifest gives it, once the manifest has been fetched.
  std::optional<std::uint64_t> signed_archive_size() const {
    return manifest_ ? std::optional<std::uint64_t>(manifest_->archive_size) : std::nullopt;
  }

  // The order the swap keeps with the installed client: the manifest's with its signer, when
  // the manifest has one.
  std::optional<KeptOrder> order_to_keep() const;

 private:
  Status fetch_manifest();

  std::string archive_url_;
  std::string game_dir_;
  std::string version_;
  std::string installed_version_;
  bool repair_;
  // The installed release's order, or why it cannot be read (the install fails with it).
  Result<std::optional<KeptOrder>> kept_order_;
  ReleaseTrust trust_;
  StopRequested stop_;
  bool fetched_ = false;
  std::optional<ReleaseManifest> manifest_;
  std::unique_ptr<ManifestIndex> index_;
  // Set by a repair check: the rows whose installed files differ; the others matched.
  std::optional<std::unordered_set<const ManifestFile*>> damaged_;

  const ManifestFile* row(const std::string& relative) const override;
  bool installed_matches(const ManifestFile& row, const std::string& target, std::span<char> buffer,
                         const StopRequested& stop) const override;
};

}  // namespace tarnovek::install
