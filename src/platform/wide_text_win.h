// UTF-8 <-> UTF-16 at the Win32 boundary. The portable code holds UTF-8 only; every Win32
// call of the platform layer converts here, both ways with the same rule for bad input.
#pragma once

#include <string>
#include <string_view>

namespace tarnovek::platform {

// UTF-8 to UTF-16. Ill-formed UTF-8 (stray continuation bytes, overlongs, surrogates, values
// above U+10FFFF, cut sequences) becomes U+FFFD, one per maximal bad subpart.
std::wstring to_wide(std::string_view utf8);

// UTF-16 to UTF-8. An unpaired surrogate (possible in Windows file names) becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

}  // namespace tarnovek::platform
