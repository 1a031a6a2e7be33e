/*
 * Finds a call's name in a fixed table and runs that row's function, which decodes its arguments,
 * calls the install or process code and turns the outcome into a JSON reply or an error text. The
 * functions share one signature and keep no state of their own between calls. Commands with
 * nothing to tell answer JSON null, which is still a reply and so differs from the nullopt of an
 * unknown name.
 */
#include "commands/command_table.h"

#include <array>
#include <string_view>

#include "commands/arguments.h"
#include "commands/install_events.h"
#include "install/download_and_install.h"
#include "install/game_dir.h"
#include "install/self_update.h"
#include "launcher_config.h"
#include "process/anticheat_scan.h"
#include "process/launch_game.h"
#include "process/open_url.h"
#include "process/process_watch.h"

namespace tarnovek::commands {
namespace {

using Handler = CommandReply (*)(const Arguments& args, host::AppHandle& app);

// The name is a view of a string literal in the table, so it stays valid for the whole run of the
// program.
struct CommandEntry {
  std::string_view name;
  Handler run;
};

// Arguments are decoded in the order the rows below ask for them; the first one that fails
// decides the error and the command does not run.

CommandReply run_default_game_dir(const Arguments&, host::AppHandle&) {
  auto dir = install::default_game_dir();
  if (!dir) return fail(dir.error());
  return nlohmann::json(*dir);
}

CommandReply run_get_local_version(const Arguments& args, host::AppHandle&) {
  auto game_dir = args.text("gameDir");
  if (!game_dir) return fail(game_dir.error());
  // There is no error branch after the argument check: whatever the lookup answers becomes the
  // value of a successful reply.
  return nlohmann::json(install::get_local_version(*game_dir));
}

CommandReply run_download_and_install(const Arguments& args, host::AppHandle& app) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  auto game_dir = args.text("gameDir");
  if (!game_dir) return fail(game_dir.error());
  auto version = args.text("version");
  if (!version) return fail(version.error());
  // Lives on this stack frame and is passed by reference, so the install must be done with it when
  // the call returns.
  PageProgressObserver progress(app);
  auto installed = install::download_and_install(*url, *game_dir, *version, progress);
  // Comes before the result is checked, so that a failed or paused install also sends its last
  // kept-back report, and the page gets it before the reply.
  progress.finish();
  if (!installed) return fail(installed.error());
  return nlohmann::json(nullptr);
}

CommandReply run_self_update(const Arguments& args, host::AppHandle& app) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  if (auto updated = install::self_update(app, *url, install::built_in_publisher()); !updated) {
    return fail(updated.error());
  }
  return nlohmann::json(nullptr);
}

CommandReply run_launch_game(const Arguments& args, host::AppHandle&) {
  auto game_dir = args.text("gameDir");
  if (!game_dir) return fail(game_dir.error());
  auto exe = args.text("exe");
  if (!exe) return fail(exe.error());
  // The page chooses only the folder and the executable; the launcher key and the publisher come
  // from the launcher's own build, not from the call.
  auto pid =
      process::launch_game(*game_dir, *exe, config::kLauncherKey, install::built_in_publisher());
  if (!pid) return fail(pid.error());
  return nlohmann::json(*pid);
}

CommandReply run_is_running(const Arguments& args, host::AppHandle&) {
  auto pid = args.process_id("pid");
  if (!pid) return fail(pid.error());
  auto running = process::is_running(*pid);
  // A check that could not be made becomes an error text, apart from the answer of a check that
  // worked.
  if (!running) return fail(running.error());
  return nlohmann::json(*running);
}

CommandReply run_kill_pid(const Arguments& args, host::AppHandle&) {
  auto pid = args.process_id("pid");
  if (!pid) return fail(pid.error());
  // The outcome of the kill travels as the value of a successful reply, so the page has to read
  // it; the only error text made here is for a bad pid.
  return nlohmann::json(process::kill_pid(*pid));
}

CommandReply run_exit_app(const Arguments&, host::AppHandle& app) {
  process::exit_app(app);
  return nlohmann::json(nullptr);
}

CommandReply run_open_url(const Arguments& args, host::AppHandle&) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  if (auto opened = process::open_url(*url); !opened) return fail(opened.error());
  return nlohmann::json(nullptr);
}

CommandReply run_anticheat_scan(const Arguments&, host::AppHandle&) {
  auto scan = process::anticheat_scan();
  if (!scan) return fail(scan.error());
  // Each inner pair starts with a string, so nlohmann builds an object here, not an array of
  // arrays. A scan that ran is a successful reply whatever it found; the page reads the outcome
  // from "ok" and "blocked".
  return nlohmann::json{{"ok", scan->ok()}, {"blocked", scan->blocked}};
}

// The array's size follows from its rows, so a new command needs just its function and a row.
// Names must differ, since the search stops at the first match.
constexpr std::array kCommands{
    CommandEntry{"default_game_dir", run_default_game_dir},
    CommandEntry{"get_local_version", run_get_local_version},
    CommandEntry{"download_and_install", run_download_and_install},
    CommandEntry{"self_update", run_self_update},
    CommandEntry{"launch_game", run_launch_game},
    CommandEntry{"is_running", run_is_running},
    CommandEntry{"kill_pid", run_kill_pid},
    CommandEntry{"exit_app", run_exit_app},
    CommandEntry{"open_url", run_open_url},
    CommandEntry{"anticheat_scan", run_anticheat_scan},
};

}  // namespace

std::optional<CommandReply> handle_command(const CommandCall& call, host::AppHandle& app) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name != call.name) continue;
    // Holds a reference to the call's payload, not a copy, so it must not outlive this call.
    Arguments args(entry.name, call.payload);
    try {
      return entry.run(args, app);
    } catch (const std::exception& e) {
      // A command never throws by design; should a library do so (allocation failure, a
      // JSON type error), the page still gets one answer instead of a dead launcher.
      return CommandReply(std::unexpect, std::string("internal error: ") + e.what());
    }
  }
  // The outer optional says whether a row matched, the inner result whether the command worked.
  // "open" matches no row, as "open_url" is compared whole, and ends here.
  return std::nullopt;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace tarnovek::commands
