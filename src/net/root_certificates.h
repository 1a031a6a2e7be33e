// The public root certificates that HTTPS servers are checked against, built into the program
// from the build machine's certificate bundle (TARNOVEK_ROOT_CERTIFICATES) so that no system
// store is consulted at run time.
#pragma once

#include <string_view>

namespace tarnovek::net {

// PEM text of every built-in root certificate.
std::string_view built_in_root_certificates();

}  // namespace tarnovek::net
