// Decoding of one command's arguments, in the command's decode order. Each accessor answers
// the decoded value or the complete argument error text:
// "invalid args `{key}` for command `{command}`: {detail}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "platform/result.h"

namespace tarnovek::commands {

class Arguments {
 public:
  Arguments(std::string_view command, const CallPayload& payload)
      : command_(command), payload_(payload) {}

  // Any JSON string, the empty one too, taken exactly as sent.
  Result<std::string> text(std::string_view key) const;
  // A whole JSON number from 0 to 4294967295.
  Result<std::uint32_t> process_id(std::string_view key) const;

 private:
  std::string error(std::string_view key, std::string_view detail) const;
  // The member's value, or the missing-key / bytes-payload argument error.
  Result<const nlohmann::json*> member(std::string_view key) const;

  std::string_view command_;
  const CallPayload& payload_;
};

}  // namespace tarnovek::commands
