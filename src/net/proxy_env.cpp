/*
 * Picks the proxy for one address scheme, and the bypass list, from environment variables; a
 * string in the result stays empty when nothing is set for it.
 */
#include "net/proxy_env.h"

#include <cstdlib>
#include <optional>

namespace tarnovek::net {
namespace {

std::optional<std::string> variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

ProxyChoice proxy_from_environment(std::string_view scheme) {
  ProxyChoice choice;
  std::optional<std::string> proxy;
  if (scheme == "https") {
    proxy = variable("HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http") {
    proxy = variable("HTTP_PROXY", "http_proxy");
  }
  // Also reached when the scheme's own variable is set but empty, and for a scheme other than the
  // two above.
  if (!proxy) proxy = variable("ALL_PROXY", "all_proxy");
  if (proxy) choice.proxy = *proxy;
  if (auto no_proxy = variable("NO_PROXY", "no_proxy")) choice.no_proxy = *no_proxy;
  return choice;
}

}  // namespace tarnovek::net
