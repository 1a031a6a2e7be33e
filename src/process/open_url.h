// Opening a web page in the user's browser.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::process {

// True for "http://…" and "https://…" (scheme in any case) without control characters.
bool is_web_address(std::string_view url);

// Hands a web address, unchanged and as one item, to the system's opener and waits for the
// hand-over only. Anything that is not a web address is refused ("refusing to open non-web
// address") and nothing is started: the system's opener would otherwise run local files,
// other protocols' handlers or scripts named by the caller.
Status open_url(const std::string& url);

}  // namespace tarnovek::process
