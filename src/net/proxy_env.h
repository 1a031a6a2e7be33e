// Proxy settings from the environment, read the same way on every system.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::net {

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // host patterns that bypass the proxy (curl's NO_PROXY syntax)
};

// For an "http" address HTTP_PROXY, for "https" HTTPS_PROXY, else ALL_PROXY; NO_PROXY for the
// exceptions. Each name is looked up in upper case first, then in lower case; an empty value
// counts as unset. libcurl alone would skip upper-case HTTP_PROXY, so the choice is made here
// and handed to it explicitly.
ProxyChoice proxy_from_environment(std::string_view scheme);

}  // namespace tarnovek::net
