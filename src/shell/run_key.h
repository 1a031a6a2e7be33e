// The per-run key that the page-side bridge sends with every call. It lives only in memory and
// in the bridge script's closure; a message without it is not run.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::shell {

// 32 bytes from the system's cryptographic random source, as 64 lower-case hex digits.
// Failure: the system's error text.
Result<std::string> make_run_key();

// Compares in time that does not depend on where the texts first differ.
bool run_key_matches(std::string_view expected, std::string_view sent);

}  // namespace tarnovek::shell
