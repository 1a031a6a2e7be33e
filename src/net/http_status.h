// Standard reason phrases of HTTP status codes.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::net {

// The registered reason phrase of `status` ("Not Found" for 404), or "<unknown status code>".
std::string_view reason_phrase(int status);

// "<code> <reason phrase>", for example "404 Not Found".
std::string status_line_text(int status);

}  // namespace tarnovek::net
