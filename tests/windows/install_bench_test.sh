#!/usr/bin/env bash
# install_bench.exe run by hand under Wine, as docs/benchmarks.md shows it: a client from the HTTP
# fixture into a game directory named by a Linux path through Wine's Z: drive.
#   install_bench_test.sh INSTALL_BENCH_EXE STATE WORK
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=$1 state=$2 work=$3
port=$(cat "$state/port.txt")
rm -rf "$work"
mkdir -p "$work"
"$root/scripts/wine-run.sh" "$bench" "http://127.0.0.1:$port/files/name-fixtures/windows-names.zip" \
  "Z:$work/game" >"$work/out.txt"
grep -q '^install [0-9.]* s' "$work/out.txt"
[[ $(cat "$work/game/version.txt") == bench ]]
[[ $(cat "$work/game/data/ok.pak") == ok ]]
[[ ! -e $work/game/nul && ! -e $work/game/trail && ! -e $work/game/trail. ]]
# A failure ends with the command's text and exit code 1.
if "$root/scripts/wine-run.sh" "$bench" "http://127.0.0.1:$port/status/404" "Z:$work/other" \
  2>"$work/err.txt"; then
  exit 1
fi
grep -qx 'download failed: HTTP 404 Not Found' <(tr -d '\r' <"$work/err.txt")
rm -rf "$work"
