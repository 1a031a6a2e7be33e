// Hands an address to the system's registered opener (the user's browser for web addresses).
#pragma once

#include <string>

#include "platform/result.h"

namespace tarnovek::platform {

// Hands `address` over as one whole item (never parsed by a shell) and waits only for the
// hand-over. Windows: the shell's open action; POSIX: xdg-open found on PATH.
// Failure: the system's error text, or a text naming the opener and its failure status.
Status open_address(const std::string& address);

}  // namespace tarnovek::platform
