/*
 * Places the default game folder relative to the launcher's executable, not the working directory,
 * and reads a game folder's installed version as plain text.
 */
#include "install/game_dir.h"

#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "platform/paths.h"
#include "text/text_trim.h"

namespace tarnovek::install {

Result<std::string> default_game_dir() {
  auto exe = platform::executable_path();
  if (!exe) return fail(exe.error());
  auto folder = platform::folder_part(*exe);
  if (!folder) return fail("cannot resolve launcher directory");
  return platform::path_join(*folder, "game");
}

std::string get_local_version(const std::string& game_dir) {
  auto content = platform::read_whole_file(platform::path_join(game_dir, kVersionFileName));
  // Callers see no error, only "0.0.0"; a file of nothing but white space passes this test and
  // gives an empty string instead.
  if (!content || !text::is_valid_utf8(*content)) return kNoInstalledVersion;
  return std::string(text::trim_unicode_white_space(*content));
}

}  // namespace tarnovek::install
