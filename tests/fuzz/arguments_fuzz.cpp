// Argument decoding on arbitrary messages. The input is read twice: as the bridge's wire
// message (checked against a fixed run key), and as a JSON arguments object sent to a command
// picked by the first byte. Only commands that merely read run (default_game_dir,
// get_local_version, is_running, and one name outside the table); for the others the arguments are
// decoded in their order but nothing runs, so the fuzzer never downloads, starts, ends or opens
// anything. Checked: no crash or sanitizer report, exactly one answer for every known name,
// argument errors in their one template, replies of the command's type.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/arguments.h"
#include "commands/command_table.h"
#include "host/app_handle.h"
#include "shell/bridge_message.h"

namespace {

using tarnovek::commands::Arguments;
using tarnovek::commands::CommandCall;
using tarnovek::commands::handle_command;

constexpr std::string_view kRunKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// No command that may run here asks the application for anything.
class NoApp final : public tarnovek::host::AppHandle {
 public:
  bool request_exit(int) override { __builtin_trap(); }
  [[noreturn]] void exit_now(int) override { __builtin_trap(); }
};

struct Command {
  std::string_view name;
  bool runs;                              // safe to run with any arguments
  std::array<std::string_view, 3> texts;  // text arguments, in decode order
  bool pid;                               // takes `pid`
};

constexpr std::array<Command, 11> kCommands{{
    {"default_game_dir", true, {}, false},
    {"get_local_version", true, {"gameDir"}, false},
    {"is_running", true, {}, true},
    {"download_and_install", false, {"url", "gameDir", "version"}, false},
    {"self_update", false, {"url"}, false},
    {"launch_game", false, {"gameDir", "exe"}, false},
    {"kill_pid", false, {}, true},
    {"exit_app", false, {}, false},
    {"open_url", false, {"url"}, false},
    {"anticheat_scan", false, {}, false},
    {"Default_game_dir", true, {}, false},  // not in the table: answered by nobody
}};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void check_argument_error(const std::string& text, std::string_view command) {
  std::string head = "invalid args `";
  if (text.rfind(head, 0) != 0) __builtin_trap();
  if (text.find("` for command `" + std::string(command) + "`: ") == std::string::npos) {
    __builtin_trap();
  }
}

// Decodes a command's arguments as the table would, without running it.
void decode_only(const Command& command, const CommandCall& call) {
  Arguments args(command.name, call.payload);
  for (std::string_view key : command.texts) {
    if (key.empty()) break;
    auto text = args.text(key);
    if (!text) {
      check_argument_error(text.error(), command.name);
      return;
    }
  }
  if (command.pid) {
    auto pid = args.process_id("pid");
    if (!pid) check_argument_error(pid.error(), command.name);
  }
}

void run_or_decode(const CommandCall& call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return;  // arbitrary names are never sent to the table here
  if (!command->runs) {
    decode_only(*command, call);
    return;
  }
  NoApp app;
  auto reply = handle_command(call, app);
  const bool in_table = command->name != "Default_game_dir";
  if (reply.has_value() != in_table) __builtin_trap();
  if (!reply) return;
  if (!*reply) {
    if (command->name != "default_game_dir") check_argument_error(reply->error(), command->name);
    return;
  }
  const nlohmann::json& value = **reply;
  if (command->name == "is_running" ? !value.is_boolean() : !value.is_string()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // 1. The wire message, as the shell reads it; names outside the list above go nowhere.
  if (auto call = tarnovek::shell::decode_bridge_message(text, kRunKey)) run_or_decode(*call);

  // 2. The rest of the input as the arguments of the command that the first byte picks, as a
  //    JSON value or (high bit set) as a bytes payload.
  const Command& picked = kCommands[data[0] % kCommands.size()];
  CommandCall call;
  call.name = std::string(picked.name);
  const std::string_view rest = text.substr(1);
  if (data[0] & 0x80) {
    call.payload = std::vector<std::uint8_t>(rest.begin(), rest.end());
  } else {
    auto args = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return 0;
    call.payload = std::move(args);
  }
  run_or_decode(call);
  return 0;
}
