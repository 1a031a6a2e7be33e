#include "commands/command_table.h"

#include <array>
#include <string_view>

#include "commands/arguments.h"
#include "install/game_dir.h"

namespace tarnovek::commands {
namespace {

using Handler = CommandReply (*)(const Arguments& args, shell::AppHandle& app);

struct CommandEntry {
  std::string_view name;
  Handler run;
};

// Arguments are decoded in the order the rows below ask for them; the first one that fails
// decides the error and the command does not run.

CommandReply run_default_game_dir(const Arguments&, shell::AppHandle&) {
  auto dir = install::default_game_dir();
  if (!dir) return fail(dir.error());
  return nlohmann::json(*dir);
}

CommandReply run_get_local_version(const Arguments& args, shell::AppHandle&) {
  auto game_dir = args.text("gameDir");
  if (!game_dir) return fail(game_dir.error());
  return nlohmann::json(install::get_local_version(*game_dir));
}

constexpr std::array kCommands{
    CommandEntry{"default_game_dir", run_default_game_dir},
    CommandEntry{"get_local_version", run_get_local_version},
};

}  // namespace

std::optional<CommandReply> handle_command(const CommandCall& call, shell::AppHandle& app) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name != call.name) continue;
    Arguments args(entry.name, call.payload);
    try {
      return entry.run(args, app);
    } catch (const std::exception& e) {
      // A command never throws by design; should a library do so (allocation failure, a
      // JSON type error), the page still gets one answer instead of a dead launcher.
      return CommandReply(std::unexpect, std::string("internal error: ") + e.what());
    }
  }
  return std::nullopt;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace tarnovek::commands
