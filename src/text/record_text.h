// Values on the lines of the install's small record files (the download record, the fetched
// files' record, the swap journal): one value per field, never broken over lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnovek::text {

// A value on one line of a record: line ends, control characters and "%" written as %XX.
std::string escaped_record_value(std::string_view value);
// The value back; nothing when an escape is malformed.
std::optional<std::string> unescaped_record_value(std::string_view value);

}  // namespace tarnovek::text
