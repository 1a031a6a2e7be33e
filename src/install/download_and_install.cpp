#include "install/download_and_install.h"

#include <memory>
#include <span>

#include "install/entry_path.h"
#include "install/game_dir.h"
#include "install/text_trim.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"
#include "zip/zip_archive.h"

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

// Writes one file entry through the copy buffer. Failure: the system's error text or the
// reader's description, without prefix.
Status unpack_file(zip::ZipEntryReader& entry, const std::string& target, CopyBuffer buffer) {
  if (auto folder = platform::folder_part(target)) {
    if (auto made = platform::create_folders(*folder); !made) return made;
  }
  auto file = platform::OutputFile::create(target);
  if (!file) return fail(file.error());
  for (;;) {
    auto got = entry.read(buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    if (auto written = file->write(buffer.data(), *got); !written) return written;
  }
  return file->close();
}

Status unpack_entries(zip::ZipArchive& archive, const std::string& game_dir, CopyBuffer buffer) {
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    auto entry = archive.open_entry(i);
    if (!entry) return fail(entry.error());
    // Names that would land outside the game directory are dropped without a word.
    auto relative = entry->safe_relative_path();
    if (!relative) continue;
    std::string target = entry_target(game_dir, *relative);
    if (entry->is_directory()) {
      if (auto made = platform::create_folders(target); !made) return made;
      continue;
    }
    if (auto unpacked = unpack_file(*entry, target, buffer); !unpacked) return unpacked;
  }
  return {};
}

}  // namespace

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version) {
  SilentObserver silent;
  return download_and_install(url, game_dir, version, silent);
}

Status download_and_install(const std::string& url, const std::string& game_dir,
                            const std::string& version, InstallObserver& observer) {
  (void)observer;
  if (trim_unicode_white_space(url).empty()) return fail("no download URL configured");

  auto buffer_memory = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  const CopyBuffer buffer(buffer_memory.get(), kCopyBufferSize);

  auto archive_path = download_archive(url, buffer);
  if (!archive_path) return fail(archive_path.error());

  auto input = platform::InputFile::open(*archive_path);
  if (!input) return fail(input.error());
  auto archive = zip::ZipArchive::open(std::move(*input));
  if (!archive) return fail("bad zip: " + archive.error());

  if (auto made = platform::create_folders(game_dir); !made) return made;
  if (auto unpacked = unpack_entries(*archive, game_dir, buffer); !unpacked) return unpacked;

  // Written last, so an interrupted install keeps telling the old version.
  return platform::write_whole_file(platform::path_join(game_dir, kVersionFileName),
                                    trim_unicode_white_space(version));
}

}  // namespace tarnovek::install
