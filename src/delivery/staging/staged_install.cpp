#include "delivery/staging/staged_install.h"

#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "text/text_trim.h"
#include "zip/entry_path.h"

namespace tarnovek::install {

SwapStep entry_swap_step(const std::string& game_dir, const std::string& relative, bool directory,
                         const std::string& staged) {
  SwapStep step;
  step.folder = directory;
  step.target = zip::entry_target(game_dir, relative);
  if (directory) {
    step.folders_on_the_way = folders_on_the_way(game_dir, relative);
  } else {
    step.staged = staged;
    step.folders_on_the_way =
        folders_on_the_way(game_dir, platform::folder_part(relative).value_or(""));
  }
  return step;
}

Status stage_version_file(const StagingFolder& staging, std::string_view version) {
  return platform::write_whole_file(staging.version_file(),
                                    text::trim_unicode_white_space(version));
}

SwapStep version_file_swap_step(const StagingFolder& staging, const std::string& target) {
  return staged_file_swap_step(staging.version_file(), target);
}

SwapStep staged_file_swap_step(const std::string& staged, const std::string& target) {
  SwapStep step;
  step.target = target;
  step.staged = staged;
  return step;
}

Status run_swap(SwapJournal& journal, const StagingFolder& staging, std::vector<SwapStep> steps,
                const std::function<void(std::size_t)>& after_step) {
  const std::size_t count = steps.size();
  if (auto announced = journal.write_to(staging.swap_journal(), std::move(steps)); !announced) {
    return announced;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (auto taken = journal.take_step(i); !taken) return taken;
    after_step(i);
  }
  return {};
}

Status close_staged_install(Status outcome, SwapJournal& journal, const StagingFolder& staging,
                            StagedFiles on_failure) {
  if (!outcome) {
    // The replaced files stay in the staging folder until they are back in place.
    if (!journal.put_back_files()) return outcome;
    // The folders the swap made go while the journal still names them, so that a launcher
    // killed in between leaves none behind; only empty folders go.
    journal.remove_made_folders();
    journal.discard_file();
    if (on_failure == StagedFiles::discard) (void)staging.remove();
    // A game directory made by this install is empty now unless it holds kept files.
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
