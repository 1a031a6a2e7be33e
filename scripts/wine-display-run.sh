#!/usr/bin/env bash
# Runs one Windows program under Wine on the virtual display of the CTest fixture
# tests/windows/webview2/display_fixture.sh, in that fixture's Wine prefix: for programs that
# open windows (Wine cannot create a window without a display).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=$root/build/wine-prefix-display
if [[ -f $root/build/wine-display/display ]]; then
  DISPLAY=$(cat "$root/build/wine-display/display")
  export DISPLAY
fi
exec "$root/scripts/wine-run.sh" "$@"
