#!/usr/bin/env bash
# Runs one Windows program under Wine on a virtual X display of its own (Xvfb), for programs
# that create windows: Wine cannot create a window without a display.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$root/scripts/wine-run.sh" "$@"
