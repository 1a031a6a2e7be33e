// The Windows command line of a program and its arguments, by the convention that
// CommandLineToArgvW and the C runtime undo. Windows passes a child one string, not a list;
// this is the one place that builds it, so every started program sees exactly its items.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovek::platform {

// The program path always in double quotes (its own parsing rule has no escapes, so a path
// holding a double quote cannot be passed: nullopt), then each argument after one space.
// An argument is quoted only when it is empty or holds a space or a tab; backslashes are
// doubled where they precede a double quote (an embedded one, escaped as \", or the closing
// one); other backslashes stay as they are. A non-empty `unquoted_tail` follows the last
// argument after one space, as it is.
std::optional<std::string> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& args,
                                                std::string_view unquoted_tail = {});

}  // namespace tarnovek::platform
