#include "install/self_update.h"

#include <memory>

#include "install/installer_check.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/file_io.h"
#include "platform/file_moves.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "text/text_trim.h"

namespace tarnovek::install {
namespace {

// The body goes through this buffer into the file: memory stays at this size whatever the
// server sends.
constexpr std::size_t kDownloadBufferSize = 256 * 1024;

std::string too_large_text() {
  return "download failed: the installer is larger than " +
         std::to_string(kInstallerSizeLimit / (1024 * 1024)) + " MiB";
}

// Step by step as the page's texts tell them: request, status, the whole body in time, each
// buffer written to `partial` as it comes. Answers the bytes written.
Result<std::uint64_t> download_installer(const std::string& url, platform::OutputFile& partial) {
  auto response = net::http_get(url, installer_http_options());
  if (!response) return fail("download error: " + response.error());
  int status = response->status();
  if (status < 200 || status > 299) {
    return fail("download failed: HTTP " + net::status_line_text(status));
  }
  // A length announced beyond the limit is refused before any byte is read.
  const auto announced = response->headers().content_length;
  if (announced && *announced > kInstallerSizeLimit) return fail(too_large_text());
  auto buffer = std::make_unique_for_overwrite<char[]>(kDownloadBufferSize);
  std::uint64_t total = 0;
  for (;;) {
    auto got = response->read(buffer.get(), kDownloadBufferSize);
    if (!got) return fail("read error: " + got.error());
    if (*got == 0) break;
    total += *got;
    if (total > kInstallerSizeLimit) return fail(too_large_text());
    if (auto written = partial.write(buffer.get(), *got); !written) {
      return fail("cannot save the installer: " + written.error());
    }
  }
  return total;
}

// The saved file is read back: it must hold every byte that came, no fewer (a disk that
// dropped a write is caught here, not by a signature test that would only say "does not
// match").
Status check_saved_size(const std::string& path, std::uint64_t expected) {
  auto saved = platform::InputFile::open(path);
  if (!saved) return fail("cannot read the saved installer: " + saved.error());
  auto size = saved->size();
  if (!size) return fail("cannot read the saved installer: " + size.error());
  if (*size != expected) {
    return fail("the saved installer is " + std::to_string(*size) + " bytes, " +
                std::to_string(expected) + " came");
  }
  return {};
}

// Streams the installer into "<name>.part" in the temporary folder and renames it to
// `installer` only once it is whole; a failure removes the partial file, so no partial file is
// ever passed off as the installer.
Status save_installer(const std::string& url, const std::string& installer) {
  const std::string partial_path = installer + ".part";
  auto partial = platform::OutputFile::create(partial_path);
  if (!partial) return fail("cannot save the installer: " + partial.error());
  auto size = download_installer(url, *partial);
  Status done = size ? partial->close() : Status(fail(size.error()));
  if (done) done = check_saved_size(partial_path, *size);
  if (done) done = platform::move_file(partial_path, installer);
  if (!done) (void)platform::remove_file(partial_path);
  return done;
}

}  // namespace

Status self_update(host::AppHandle& app, const std::string& url, std::string_view publisher) {
  if (text::trim_unicode_white_space(url).empty()) return fail("no launcher update url");

  auto temp_folder = platform::user_temp_folder();
  if (!temp_folder) return fail(temp_folder.error());
  std::string installer = platform::path_join(*temp_folder, kInstallerName);
  if (auto saved = save_installer(url, installer); !saved) return saved;

  if (auto ready = prepare_installer(installer, url, publisher); !ready) {
    return fail("failed to start installer: " + ready.error());
  }
  auto start = installer_start(installer);
  if (!start) return fail("failed to start installer: " + start.error());
  // Let go: no handle kept, nobody waits for it.
  auto started = platform::start_detached(*start);
  if (!started) return fail("failed to start installer: " + started.error());

  if (!app.request_exit(0)) app.exit_now(0);
  return {};
}

}  // namespace tarnovek::install
