#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
# The first Wine process of a session starts wineserver and Wine's services, which inherit
# that process's stdout/stderr; CTest would then wait for them to exit (seconds per test).
# So the server and services are started here with stdio on /dev/null, and only then is the
# program run. The Wine prefix lives in the build folder and is made on first use.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No prompts to install .NET or the HTML engine.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}

find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
    if [[ -x /usr/lib/wine/$name ]]; then echo "/usr/lib/wine/$name"; return; fi
  done
  echo "wine-run: none of $* found (install wine64)" >&2
  exit 127
}
wine=$(find_tool wine64 wine)
wineserver=$(find_tool wineserver64 wineserver)

mkdir -p "$(dirname "$WINEPREFIX")"
# Parallel tests: one of them prepares the prefix and the server, the others wait.
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
  "$wineserver" -w </dev/null >/dev/null 2>&1 || true
fi
# -p120: the server stays 120 s after the last client, so consecutive tests reuse it. When a
# server already runs, this one exits at once and changes nothing.
if "$wineserver" -p120 </dev/null >/dev/null 2>&1; then
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-

exec "$wine" "$@"
