/*
 * Lets only http and https addresses through to the system's opener. open_url asks is_web_address
 * first, which rejects a control character anywhere in the string before it looks at the scheme.
 */
#include "process/open_url.h"

#include <algorithm>
#include <cctype>

#include "platform/open_address.h"

namespace tarnovek::process {
namespace {

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  return std::ranges::equal(url.substr(0, scheme.size()), scheme, [](char a, char b) {
    // Only the url's side is lowered, so `scheme` must be passed in lower case.
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

bool is_web_address(std::string_view url) {
  if (std::ranges::any_of(url, is_control)) return false;
  return starts_with_scheme(url, "http://") || starts_with_scheme(url, "https://");
}

Status open_url(const std::string& url) {
  if (!is_web_address(url)) return fail("refusing to open non-web address");
  return platform::open_address(url);
}

}  // namespace tarnovek::process
