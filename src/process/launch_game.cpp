#include "process/launch_game.h"

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signature.h"

namespace tarnovek::process {

Result<std::uint32_t> launch_game(const std::string& game_dir, const std::string& exe,
                                  std::string_view launcher_key, std::string_view publisher_key,
                                  const AfterCheck& after_check) {
  const std::string path = platform::path_join(game_dir, exe);
  if (!platform::path_exists(path)) return fail("Game executable not found: " + path);

  // Opened once: checked, made runnable and started through this one object.
  auto program = platform::InputFile::open_program(path);
  if (!program) {
    return fail("failed to start game: signature test failed: cannot read the file: " +
                program.error());
  }
  // A directory at the path passes the existence test and fails here.
  if (auto signed_ok =
          platform::verify_publisher_signature(path, *program, std::string(publisher_key));
      !signed_ok) {
    return fail("failed to start game: " + signed_ok.error());
  }
  // Only a file that passed the signature test is made runnable.
  if (auto runnable = platform::allow_execution(*program); !runnable) {
    return fail("failed to start game: " + runnable.error());
  }
  if (after_check) after_check(path);

  platform::ProcessStart start;
  start.program = path;
  start.args = {"-launcherKey=" + std::string(launcher_key),
                "-acpid=" + std::to_string(platform::current_process_id())};
  start.working_directory = game_dir;
  auto pid = platform::start_detached(start, *program);
  if (!pid) return fail("failed to start game: " + pid.error());
  return *pid;
}

}  // namespace tarnovek::process
