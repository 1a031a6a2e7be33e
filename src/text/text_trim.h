// Unicode white space trimming of UTF-8 text (the version file, the download addresses).
#pragma once

#include <string_view>

namespace tarnovek::text {

// True for the code points Unicode marks White_Space (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). U+FEFF is not.
bool is_unicode_white_space(char32_t code_point);

// `text` without Unicode white space at either end. Expects valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tarnovek::text
