// The Windows launcher: a program of the graphical subsystem without a console. It takes no
// command-line arguments and reads no settings: everything it needs is built in.
#include <windows.h>

#include "shell/start_sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return tarnovek::shell::run_start_sequence(tarnovek::shell::default_start_steps());
}
