#include "install/self_update.h"

#include "install/installer_check.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "text/text_trim.h"

namespace tarnovek::install {
namespace {

// Step by step as the page's texts tell them: request, status, the whole body in time.
Result<std::string> download_installer(const std::string& url) {
  auto response = net::http_get(url, installer_http_options());
  if (!response) return fail("download error: " + response.error());
  int status = response->status();
  if (status < 200 || status > 299) {
    return fail("download failed: HTTP " + net::status_line_text(status));
  }
  auto body = net::read_whole_body(*response);
  if (!body) return fail("read error: " + body.error());
  return body;
}

}  // namespace

Status self_update(host::AppHandle& app, const std::string& url, std::string_view publisher) {
  if (text::trim_unicode_white_space(url).empty()) return fail("no launcher update url");

  auto body = download_installer(url);
  if (!body) return fail(body.error());

  auto temp_folder = platform::user_temp_folder();
  if (!temp_folder) return fail(temp_folder.error());
  std::string installer = platform::path_join(*temp_folder, kInstallerName);
  if (auto saved = platform::write_whole_file(installer, *body); !saved) return saved;
  body->clear();
  body->shrink_to_fit();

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
