#include "install/download_and_install.h"

#include <memory>
#include <span>

#include "install/ranged_install.h"
#include "install/release_check.h"
#include "install/signed_release.h"
#include "install/staged_install.h"
#include "install/text_trim.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"

namespace tarnovek::install {
namespace {

// The one copy buffer, for the download and for every unpacked entry: allocated once per
// install, so memory stays flat whatever the archive holds. At 256 KiB the unpack makes few
// system calls; 8 KiB spent a sixth of its time in them.
constexpr std::size_t kCopyBufferSize = 256 * 1024;
using CopyBuffer = std::span<char>;

// Streams the body into the temporary archive. Failure: "download read error: …".
Status save_body(net::HttpResponse& response, platform::OutputFile& file, CopyBuffer buffer) {
  for (;;) {
    auto got = response.read(buffer.data(), buffer.size());
    if (!got) return fail("download read error: " + got.error());
    if (*got == 0) break;
    if (auto written = file.write(buffer.data(), *got); !written) {
      return fail("download read error: " + written.error());
    }
  }
  if (auto closed = file.close(); !closed) return fail("download read error: " + closed.error());
  return {};
}

// Downloads `url` into the temporary archive and answers its path.
Result<std::string> download_archive(const std::string& url, CopyBuffer buffer) {
  auto response = net::http_get(url);
  if (!response) return fail("download error: " + response.error());
  int status = response->status();
  if (status < 200 || status > 299) {
    return fail("download failed: HTTP " + net::status_line_text(status));
  }
  auto temp_folder = platform::user_temp_folder();
  if (!temp_folder) return fail(temp_folder.error());
  std::string archive_path = platform::path_join(*temp_folder, kClientArchiveName);
  auto file = platform::OutputFile::create(archive_path);
  if (!file) return fail(file.error());
  if (auto saved = save_body(*response, *file, buffer); !saved) return fail(saved.error());
  return archive_path;
}

}  // namespace

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version) {
  SilentObserver silent;
  return download_and_install(url, game_dir, version, silent);
}

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer) {
  return download_and_install(url, game_dir, version, observer, built_in_release_trust());
}

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer,
                            const ReleaseTrust& trust) {
  if (trim_unicode_white_space(url).empty()) return fail("no download URL configured");

  // A server that answers byte ranges with a validator: only the entries that differ from the
  // game directory are fetched, and unpacked as they arrive. The ranged path does not check a
  // signed manifest, so it runs only for releases that need none and publish none.
  if (!trust.manifest_required) {
    RangedInstallOptions ranged_options;
    ranged_options.may_use_ranges = [&] {
      auto manifest = fetch_release_manifest(url, version, trust);
      return manifest && !*manifest;
    };
    if (auto ranged = install_by_ranges(url, game_dir, version, observer, ranged_options)) {
      return *ranged;
    }
  }

  auto buffer_memory = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  const CopyBuffer buffer(buffer_memory.get(), kCopyBufferSize);

  SignedRelease release(url, game_dir, version, trust);
  auto intact = release.before_download(observer, buffer);
  if (!intact) return fail(intact.error());
  if (*intact) return {};

  auto archive_path = download_archive(url, buffer);
  if (!archive_path) return fail(archive_path.error());

  return install_archive(*archive_path, game_dir, version, observer, buffer, &release);
}

}  // namespace tarnovek::install
