#!/usr/bin/env bash
# CTest fixture of the Windows install tests: a real HTTP server on the Linux side, reached
# from Wine at 127.0.0.1.
#   http_fixture.sh start STATE ROOT   serves the files under ROOT (the test programs and the
#                                      ZIP archives made at build time), writes STATE/port.txt,
#                                      makes the linked game directories under STATE/links
#   http_fixture.sh stop STATE             ends the server
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
action=$1 state=$2

case $action in
start)
  rm -rf "$state"
  mkdir -p "$state"
  python3 "$root/tests/support/test_server.py" --root "$3" \
    --log "$state/requests.log" </dev/null >"$state/server.out" 2>&1 &
  echo $! >"$state/server.pid"
  for _ in $(seq 200); do
    if grep -q '^PORT ' "$state/server.out"; then break; fi
    sleep 0.05
  done
  sed -n 's/^PORT //p' "$state/server.out" >"$state/port.txt"
  [[ -s $state/port.txt ]] || { cat "$state/server.out" >&2; exit 1; }
  # Game directories with folders linked elsewhere, for the install tests of entry names:
  # Wine makes no junction, but shows a link to a folder as one (a folder that is a reparse
  # point). "other-fs" links to /dev/shm, another file system than the build folder's.
  links=$state/links
  for route in files ranged; do
    mkdir -p "$links/linked/$route/elsewhere/client-data" "$links/linked/$route/game"
    ln -s ../elsewhere/client-data "$links/linked/$route/game/link"
  done
  other=$(mktemp -d /dev/shm/tarnovek-wt-XXXXXX)
  echo "$other" >"$state/other-fs.txt"
  for route in files ranged; do
    mkdir -p "$other/$route" "$links/other-fs/$route"
    ln -s "$other/$route" "$links/other-fs/$route/data"
  done
  mkdir -p "$links/staging/game" "$links/staging/target"
  ln -s ../target "$links/staging/game/.tarnovek-staging"
  ;;
stop)
  if [[ -f $state/server.pid ]]; then kill "$(cat "$state/server.pid")" 2>/dev/null || true; fi
  if [[ -f $state/other-fs.txt ]]; then rm -rf "$(cat "$state/other-fs.txt")"; fi
  rm -f "$state/server.pid" "$state/port.txt" "$state/other-fs.txt"
  ;;
*)
  echo "usage: $0 start|stop STATE [ROOT]" >&2
  exit 2
  ;;
esac
