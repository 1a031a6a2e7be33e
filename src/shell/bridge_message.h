// The wire form of one call from the page-side bridge:
//   {"key": "<run key>", "name": "<command or window:op>", "args": <any JSON value>}
//   {"key": "<run key>", "name": "...", "bytes": [0..255, ...]}   (the page passed a buffer)
// The page's arguments travel unchanged; what they mean is decided by the command table.
#pragma once

#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "platform/result.h"

namespace tarnovek::shell {

// Reads one message. A message that is not of the form above, or that does not carry
// `run_key`, is refused with the one-line text the shell writes to the standard error stream;
// such a message is never run and never answered.
Result<commands::CommandCall> decode_bridge_message(std::string_view message_json,
                                                    std::string_view run_key);

}  // namespace tarnovek::shell
