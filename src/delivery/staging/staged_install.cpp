#include "delivery/staging/staged_install.h"

#include "platform/file_io.h"
#include "text/text_trim.h"
#include "zip/entry_path.h"

namespace tarnovek::install {

Status swap_entry(const std::string& game_dir, const std::string& relative, bool directory,
                  const std::string& staged, SwapJournal& journal) {
  const std::string target = zip::entry_target(game_dir, relative);
  if (directory) return journal.create_folders(target, folders_on_the_way(game_dir, relative));
  return journal.place_file_entry(game_dir, relative, target, staged);
}

Status stage_version_file(const StagingFolder& staging, std::string_view version) {
  return platform::write_whole_file(staging.version_file(),
                                    text::trim_unicode_white_space(version));
}

Status place_version_file(const StagingFolder& staging, SwapJournal& journal,
                          const std::string& target) {
  return journal.place_file(staging.version_file(), target);
}

Status close_staged_install(Status outcome, SwapJournal& journal, const StagingFolder& staging,
                            StagedFiles on_failure) {
  if (!outcome) {
    // The replaced files stay in the staging folder until they are back in place.
    if (!journal.put_back_files()) return outcome;
    journal.discard_file();
    if (on_failure == StagedFiles::discard) (void)staging.remove();
    // Only empty folders go: a game directory holding kept files stays.
    journal.remove_made_folders();
    return outcome;
  }
  journal.commit();
  journal.remove_backups_beside_targets();
  journal.discard_file();
  (void)staging.remove();
  return outcome;
}

}  // namespace tarnovek::install
