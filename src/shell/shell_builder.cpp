/*
 * Makes a fresh run key for each builder; without a key there is no builder.
 */
#include "shell/run_key.h"
#include "shell/window_shell.h"

namespace tarnovek::shell {

Result<ShellBuilder> ShellBuilder::with_defaults() {
  auto key = make_run_key();
  if (!key) return fail("cannot make the run key: " + key.error());
  return ShellBuilder(std::move(*key));
}

}  // namespace tarnovek::shell
