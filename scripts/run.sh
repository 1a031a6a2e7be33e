#!/usr/bin/env bash
# Builds the launcher and runs it against a local demo of the game's web server, on a fresh
# Debian 12 machine: installs what is missing, makes the demo publisher key (first run only)
# and a signed demo release, builds the "demo" preset (launcher, demo game, stand-in
# installer), starts the demo server on 127.0.0.1:8765 in the background and then the
# launcher. The server stops when the launcher exits; the launcher's exit code is ours.
#
# Options (see docs/demo.md):
#   --newer-launcher[=VERSION]      announce a newer launcher (default 1.1.0): the banner shows
#   --unsigned-installer            serve the installer without its signature
#   --unsigned-client               serve the client archive without its signed release manifest
#   --damaged-archive[=MODE]        serve a damaged client archive (truncate or corrupt)
#   --slow-archive[=KIB_PER_S]      send the client archive slowly (default 64 KiB/s) to watch
#                                   the progress and try Cancel
#   --fresh                         remove the installed demo game first
set -euo pipefail
cd "$(dirname "$0")/.."

readonly PORT=8765
readonly CLIENT_VERSION=1.0.0
readonly BUILD_DIR=build/demo
server_args=()
fresh=0
for arg in "$@"; do
  case "$arg" in
    --newer-launcher) server_args+=(--launcher-version 1.1.0) ;;
    --newer-launcher=*) server_args+=(--launcher-version "${arg#*=}") ;;
    --unsigned-installer) server_args+=(--unsigned-installer) ;;
    --unsigned-client) server_args+=(--unsigned-client) ;;
    --damaged-archive) server_args+=(--damaged-archive truncate) ;;
    --damaged-archive=*) server_args+=(--damaged-archive "${arg#*=}") ;;
    --slow-archive) server_args+=(--slow-archive 64) ;;
    --slow-archive=*) server_args+=(--slow-archive "${arg#*=}") ;;
    --fresh) fresh=1 ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

# Only what building and running need: no test tools, no Windows cross-build packages.
bash scripts/bootstrap.sh --run

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<'EOF'
run.sh: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the launcher window cannot open.
Run it on a desktop session, or under a virtual X server:

    xvfb-run -a bash scripts/run.sh
EOF
  exit 1
fi

# The demo publisher key is made on first use and never leaves build/; the launcher is built
# with its public half so that it accepts exactly the demo release's signatures.
readonly KEY_DIR=build/demo-keys
packer=(/usr/bin/python3 tools/release_packer/release_packer.py)
if [[ ! -f $KEY_DIR/publisher.pub ]]; then
  "${packer[@]}" key --new --key-dir "$KEY_DIR" >/dev/null
fi
publisher_key=$("${packer[@]}" key --key-dir "$KEY_DIR")
cmake --preset demo -DTARNOVEK_PUBLISHER_KEY="$publisher_key" >/dev/null
cmake --build --preset demo -j "$(nproc)"

launcher=$(find "$BUILD_DIR" -type f -name tarnovek-launcher -perm -u+x -print -quit)
if [[ -z "$launcher" ]]; then
  echo "run.sh: the build made no tarnovek-launcher under $BUILD_DIR" >&2
  exit 1
fi

# The published client: the demo game and a little data, packed and signed like a real release
# (the archive, the game's signature inside it, the signed release manifest beside it).
client="$BUILD_DIR/demo-client"
rm -rf "$client" && mkdir -p "$client/data"
cp "$BUILD_DIR/tools/demo_game/tarnovek_game.exe" "$client/"
printf 'Demo client data of TARNOVEK %s.\n' "$CLIENT_VERSION" >"$client/data/readme.txt"
"${packer[@]}" pack --key-dir "$KEY_DIR" --client "$client" \
  --out "$BUILD_DIR/release" --version "$CLIENT_VERSION" \
  --notes "Demo realm: the launcher talks to a local demo server. Press Update, then Play." \
  --installer "$BUILD_DIR/tools/demo_game/TARNOVEK-Launcher-Setup.exe" --launcher-version 1.0.0

if ((fresh)); then rm -rf "$(dirname "$launcher")/game"; fi

ready_file="$BUILD_DIR/demo-server.address"
rm -f "$ready_file"
/usr/bin/python3 tools/demo_server/demo_server.py --release "$BUILD_DIR/release" --port "$PORT" \
  --ready-file "$ready_file" --quiet "${server_args[@]}" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ -s "$ready_file" ]] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run.sh: the demo server did not start (is port $PORT in use?)" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -s "$ready_file" ]] || { echo "run.sh: the demo server did not answer in time" >&2; exit 1; }

echo "run.sh: starting $launcher (game folder: $(dirname "$launcher")/game)" >&2
status=0
"$launcher" || status=$?
exit "$status"
