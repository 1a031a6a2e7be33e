// Entry names: decoding to UTF-8 and the rules that decide where an entry may be written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnovek::zip {

// Code page 437 to UTF-8. Bytes below 0x80 are ASCII; the upper half maps through the full
// IBM PC table.
std::string cp437_to_utf8(std::string_view raw);

// UTF-8 as stored; a malformed sequence becomes U+FFFD so that a name is always valid UTF-8.
std::string utf8_or_replacement(std::string_view raw);

// The entry's name in UTF-8: an Info-ZIP Unicode Path extra field (0x7075, version 1) in
// `extra` wins; otherwise UTF-8 when `utf8_flag` (general-purpose bit 11) is set, else code
// page 437. A Unicode Path field whose CRC-32 does not match `raw_name` fails, because the
// name it carries belongs to another version of the entry.
Result<std::string> decode_entry_name(std::string_view raw_name, std::string_view extra,
                                      bool utf8_flag);

// True when the name ends with "/" or "\".
bool is_directory_name(std::string_view name);

// `name` unchanged when it is a safe path relative to the destination, nullopt when it must
// be skipped: a NUL inside, a drive prefix ("C:"), a leading "/" or "\" (which also covers
// share prefixes), or a ".." part that climbs above the top. "/" and "\" both separate parts;
// empty and "." parts do not change the depth.
std::optional<std::string> safe_relative_path(std::string_view name);

}  // namespace tarnovek::zip
