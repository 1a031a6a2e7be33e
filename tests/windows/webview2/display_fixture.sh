#!/usr/bin/env bash
# CTest fixture of the Windows tests that open windows: one virtual X display (Xvfb) for all of
# them, and a Wine prefix of their own whose server lives exactly as long as that display.
# (Wine's desktop process keeps the display of the process that started it: a display that
# ended, or none, makes every later window fail; and xvfb-run's choice of a display number
# races with other sessions on the machine.)
#   display_fixture.sh start   Xvfb on a free display; writes build/wine-display/display
#   display_fixture.sh stop    ends the prefix's Wine server and Xvfb
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
state=$root/build/wine-display
export WINEPREFIX=$root/build/wine-prefix-display

stop_wine() {
  local server
  for server in wineserver64 wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
    if command -v "$server" >/dev/null 2>&1; then
      "$server" -k </dev/null >/dev/null 2>&1 || true
      return
    fi
  done
}

case ${1:-} in
start)
  stop_wine
  if [[ -f $state/xvfb.pid ]]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
  rm -rf "$state"
  mkdir -p "$state"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$state/number" \
    </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 200); do
    if [[ -s $state/number ]]; then break; fi
    sleep 0.05
  done
  [[ -s $state/number ]] || { cat "$state/xvfb.log" >&2; exit 1; }
  echo ":$(tr -d '[:space:]' <"$state/number")" >"$state/display"
  ;;
stop)
  stop_wine
  if [[ -f $state/xvfb.pid ]]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
  rm -f "$state/xvfb.pid" "$state/display"
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
