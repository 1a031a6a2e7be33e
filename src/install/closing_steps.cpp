/*
 * Puts the closing files into the staging folder and returns the steps that later move them over
 * the installed ones. A failed write returns an error instead of a list, so the caller has no
 * partial set to run.
 */
#include "install/closing_steps.h"

#include "delivery/release_check/release_order.h"
#include "delivery/staging/staged_install.h"
#include "install/game_dir.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace tarnovek::install {

Result<std::vector<SwapStep>> stage_closing_steps(const StagingFolder& staging,
                                                  const std::string& game_dir,
                                                  std::string_view version,
                                                  const SignedRelease* release) {
  std::vector<SwapStep> steps;
  // Without a release, or with one that has no order to keep, the list holds the version step
  // alone.
  if (auto order = release != nullptr ? release->order_to_keep() : std::nullopt) {
    if (auto staged = platform::write_whole_file(staging.order_file(), kept_order_text(*order));
        !staged) {
      return fail(staged.error());
    }
    steps.push_back(staged_file_swap_step(staging.order_file(),
                                          platform::path_join(game_dir, kReleaseOrderFileName)));
  }
  if (auto staged = stage_version_file(staging, version); !staged) return fail(staged.error());
  steps.push_back(version_file_swap_step(staging, platform::path_join(game_dir, kVersionFileName)));
  return steps;
}

}  // namespace tarnovek::install
