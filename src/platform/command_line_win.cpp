#include "platform/command_line_win.h"

namespace tarnovek::platform {
namespace {

void append_argument(std::string& line, std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (quote) line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // n backslashes before a quote become 2n + 1: n literal ones and the quote's escape.
      line.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    line.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that they stay literal.
  if (quote) {
    line.append(backslashes, '\\');
    line.push_back('"');
  }
}

}  // namespace

std::optional<std::string> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& args,
                                                std::string_view unquoted_tail) {
  if (program.find('"') != std::string_view::npos) return std::nullopt;
  std::string line;
  line.reserve(program.size() + 2 + args.size() * 16);
  line.push_back('"');
  line.append(program);
  line.push_back('"');
  for (const std::string& arg : args) {
    line.push_back(' ');
    append_argument(line, arg);
  }
  if (!unquoted_tail.empty()) {
    line.push_back(' ');
    line.append(unquoted_tail);
  }
  return line;
}

}  // namespace tarnovek::platform
