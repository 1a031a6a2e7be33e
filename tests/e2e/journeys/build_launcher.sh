#!/usr/bin/env bash
# Builds what the end-to-end journeys drive, in build/e2e-demo: a test build of the launcher
# (WebDriver automation allowed) whose server base is the journeys' demo server on
# 127.0.0.1:8766 and whose publisher key is a test key made on first use, plus the demo game,
# the stand-in installer and a release signed with that key. Incremental: a second run only
# rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/../../.."

readonly BUILD_DIR=build/e2e-demo
readonly BASE=http://127.0.0.1:8766
readonly KEY_DIR=build/e2e-demo-keys
packer=(/usr/bin/python3 tools/release_packer/release_packer.py)
if [[ ! -f $KEY_DIR/publisher.pub ]]; then
  "${packer[@]}" key --new --key-dir "$KEY_DIR" >/dev/null
fi
publisher_key=$("${packer[@]}" key --key-dir "$KEY_DIR")

# The ci preset's compile flags (test build, warnings as errors) in a folder beside build/ci:
# only the sources that read the built-in configuration compile differently, and the compiler
# cache serves the rest from the ci build.
cmake --preset ci -B "$BUILD_DIR" -DTARNOVEK_BUILD_TESTS=OFF \
  -DTARNOVEK_SERVER_BASE="$BASE" -DTARNOVEK_COMMUNITY_LINK="$BASE/community" \
  -DTARNOVEK_PUBLISHER_KEY="$publisher_key" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" \
  --target tarnovek-launcher tarnovek_demo_game tarnovek_demo_setup

client="$BUILD_DIR/client"
rm -rf "$client" && mkdir -p "$client/data"
cp "$BUILD_DIR/tools/demo_game/tarnovek_game.exe" "$client/"
printf 'Client data of the journeys.\n' >"$client/data/readme.txt"
"${packer[@]}" pack --key-dir "$KEY_DIR" \
  --client "$client" --out "$BUILD_DIR/release" --version 1.0.0 \
  --notes "Journey release notes." \
  --installer "$BUILD_DIR/tools/demo_game/TARNOVEK-Launcher-Setup.exe" --launcher-version 1.0.0
