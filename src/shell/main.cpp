// The launcher takes no command-line arguments and reads no settings: everything it needs is
// built in.
#include "shell/start_sequence.h"

int main() {
  return tarnovek::shell::run_start_sequence(tarnovek::shell::default_start_steps());
}
