#include "install/download_and_install.h"

#include <memory>
#include <optional>
#include <span>

#include "delivery/fetch/archive_download.h"
#include "delivery/release_check/release_check.h"
#include "delivery/release_check/signed_release.h"
#include "delivery/staging/swap_recovery.h"
#include "install/archive_install.h"
#include "install/game_dir.h"
#include "install/game_dir_lock.h"
#include "install/ranged_install.h"
#include "platform/disk_space.h"
#include "platform/folder_lock.h"
#include "platform/temp_folder.h"
#include "text/text_trim.h"

namespace tarnovek::install {
namespace {

// The one copy buffer, for the download and for every unpacked entry: allocated once per
// install, so memory stays flat whatever the archive holds. At 256 KiB the unpack makes few
// system calls; 8 KiB spent a sixth of its time in them.
constexpr std::size_t kCopyBufferSize = 256 * 1024;
using CopyBuffer = std::span<char>;

}  // namespace

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version) {
  SilentObserver silent;
  return download_and_install(url, game_dir, version, silent);
}

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer) {
  return download_and_install(url, game_dir, version, observer, built_in_release_trust(),
                              DownloadOptions{});
}

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer,
                            const ReleaseTrust& trust) {
  return download_and_install(url, game_dir, version, observer, trust, DownloadOptions{});
}

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer,
                            const DownloadOptions& options) {
  return download_and_install(url, game_dir, version, observer, built_in_release_trust(), options);
}

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer,
                            const ReleaseTrust& trust, const DownloadOptions& options) {
  if (text::trim_unicode_white_space(url).empty()) return fail("no download URL configured");

  // One install at a time in a game directory, across launchers: held on the game directory
  // itself, made first when missing (and removed again when the install leaves it empty).
  auto game_lock = GameDirLock::take(game_dir);
  if (!game_lock) return fail(game_lock.error());
  if (!*game_lock) return fail(kGameDirBusyText);
  // Before anything reads the game directory: a swap that a killed launcher left half done is
  // put back (or finished, when it was complete), so the version file tells the truth again.
  if (auto recovered = finish_interrupted_swap(game_dir); !recovered) return recovered;

  auto buffer_memory = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  const CopyBuffer buffer(buffer_memory.get(), kCopyBufferSize);

  // A release that must be signed, or a repair, has its manifest fetched first; an intact
  // client ends the install here.
  SignedRelease release(url, game_dir, version, get_local_version(game_dir), trust,
                        [&observer] { return observer.stop_requested(); });
  auto intact = release.before_download(observer, buffer);
  if (!intact) return fail(intact.error());
  if (*intact) return {};

  // A server that answers byte ranges with a validator: only the entries that differ from the
  // game directory are fetched, and unpacked as they arrive, checked against the manifest
  // when the release has one.
  RangedInstallOptions ranged_options;
  ranged_options.release = &release;
  if (auto ranged = install_by_ranges(url, game_dir, version, observer, options, ranged_options)) {
    return *ranged;
  }

  // The temporary archive has one name for every game directory of the user: one install at a
  // time downloads and unpacks it. A temporary folder that cannot be had fails in the download
  // with its own text.
  std::optional<platform::FolderLock> archive_lock;
  if (auto folder = platform::user_temp_folder()) {
    auto taken = platform::FolderLock::try_take(*folder);
    if (taken && !*taken) return fail(kArchiveBusyText);
    if (taken) archive_lock = std::move(*taken);
  }
  // With the manifest already fetched, the archive may not be larger than it says.
  DownloadOptions bounded = options;
  bounded.archive_size = release.signed_archive_size();
  auto archive_path = download_archive(url, buffer, observer, bounded);
  if (!archive_path) return fail(archive_path.error());

  Status installed = install_archive(*archive_path, game_dir, version, observer, buffer, &release);
  // Only a paused install may take the downloaded archive up again; after a success or a
  // failure the next install downloads afresh, so a damaged archive is never used twice.
  if (installed || installed.error() != kInstallPausedText) forget_downloaded_archive();
  return installed;
}

}  // namespace tarnovek::install
