#include "install/self_update.h"

#include "install/installer_check.h"
#include "install/text_trim.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_folder.h"

namespace tarnovek::install {
namespace {

// The installer arrives whole within one deadline, so a stalled server holds the launcher
// for about a minute at most.
net::HttpOptions installer_options() {
  net::HttpOptions options;
  options.piece_timeout = std::chrono::milliseconds{0};
  options.body_timeout = std::chrono::seconds{30};
  return options;
}

}  // namespace

Status self_update(shell::AppHandle& app, const std::string& url, std::string_view publisher) {
  if (trim_unicode_white_space(url).empty()) return fail("no launcher update url");

  auto response = net::http_get(url, installer_options());
  if (!response) return fail("download error: " + response.error());
  int status = response->status();
  if (status < 200 || status > 299) {
    return fail("download failed: HTTP " + net::status_line_text(status));
  }
  auto body = net::read_whole_body(*response);
  if (!body) return fail("read error: " + body.error());
  response = fail(std::string());  // releases the connection before anything else runs

  auto temp_folder = platform::user_temp_folder();
  if (!temp_folder) return fail(temp_folder.error());
  std::string installer = platform::path_join(*temp_folder, kInstallerName);
  if (auto saved = platform::write_whole_file(installer, *body); !saved) return saved;
  body->clear();
  body->shrink_to_fit();

  if (auto ready = prepare_installer(installer, url, publisher); !ready) {
    return fail("failed to start installer: " + ready.error());
  }
  auto started =
      platform::start_detached({.program = installer, .args = {}, .working_directory = {}});
  if (!started) return fail("failed to start installer: " + started.error());

  if (!app.request_exit(0)) app.exit_now(0);
  return {};
}

}  // namespace tarnovek::install
