// Address text as a browser's address parser would take it, before libcurl sees it.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::net {

// Drops C0 control characters and spaces (U+0000..U+0020) at both ends and every tab, line
// feed and carriage return inside, as the WHATWG URL parser does first. So an address with
// blanks around it is fetched like the address alone.
std::string clean_address_text(std::string_view text);

}  // namespace tarnovek::net
