// The command bridge: the one handler that the window shell calls for every command call
// that is not one of its own built-in operations.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "commands/command_call.h"
#include "host/app_handle.h"
#include "platform/result.h"

namespace tarnovek::commands {

using CommandReply = Result<nlohmann::json>;

// Matches the whole name byte for byte against the command table. An unknown name answers
// nullopt (not handled: the shell answers "Command {name} not found"); a known one decodes
// its arguments in order, runs the command to its end and answers its JSON reply or its
// error text. Never throws.
std::optional<CommandReply> handle_command(const CommandCall& call, host::AppHandle& app);

// The text with which the shell fails a call that no handler took.
std::string command_not_found_text(std::string_view name);

}  // namespace tarnovek::commands
