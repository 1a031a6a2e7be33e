#include "install/installer_check.h"
#include "install/self_update.h"
#include "launcher_config.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/url_text.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/signature.h"

namespace tarnovek::install {
namespace {

// The signature's address: the installer's with ".minisig" after its path, so that a query
// (a signed download link, say) still applies and a fragment is not taken as part of the path.
std::string signature_address(const std::string& url) {
  std::string address = net::clean_address_text(url);
  std::size_t path_end = address.find_first_of(
      "?#", address.find("//") == std::string::npos ? 0 : address.find("//") + 2);
  if (path_end == std::string::npos) path_end = address.size();
  address.insert(path_end, ".minisig");
  return address;
}

// Fetches the detached signature under the same rules as the installer itself.
Result<std::string> fetch_signature(const std::string& url) {
  auto response = net::http_get(signature_address(url), installer_http_options());
  if (!response) return fail("signature not available: " + response.error());
  int status = response->status();
  if (status < 200 || status > 299) {
    return fail("signature not available: HTTP " + net::status_line_text(status));
  }
  // At most kInstallerSignatureSizeLimit bytes are read: a server that sends more is not
  // sending a signature.
  std::string body;
  char buffer[16 * 1024];
  for (;;) {
    auto got = response->read(buffer, sizeof buffer);
    if (!got) return fail("signature not available: " + got.error());
    if (*got == 0) return body;
    if (body.size() + *got > kInstallerSignatureSizeLimit) {
      return fail("signature not available: larger than " +
                  std::to_string(kInstallerSignatureSizeLimit / 1024) + " KiB");
    }
    body.append(buffer, *got);
  }
}

}  // namespace

Status prepare_installer(const std::string& file, const std::string& url,
                         std::string_view publisher) {
  auto signature = fetch_signature(url);
  if (!signature) return fail(signature.error());
  if (auto saved = platform::write_whole_file(file + ".minisig", *signature); !saved) {
    return saved;
  }
  if (auto verified = platform::verify_publisher_signature(file, std::string(publisher));
      !verified) {
    return verified;
  }
  // posix_spawn needs the execute permission; the saved file has none.
  return platform::allow_execution(file);
}

Result<platform::ProcessStart> installer_start(const std::string& file) {
  return platform::ProcessStart{.program = file, .args = {}, .working_directory = {}};
}

std::string_view built_in_publisher() {
  return config::kPublisherKeys;
}

}  // namespace tarnovek::install
