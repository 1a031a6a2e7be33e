#!/usr/bin/env bash
# Builds what the studio release test drives, as a studio would: a publisher key pair of its
# own (build/e2e-studio-keys, made once with `key --new`), an identity file that is not the
# demo's (publisher name, launcher version, that key, the server base 127.0.0.1:8771) and a
# Linux launcher built with it by scripts/build-launcher-linux.sh in build/e2e-studio
# (automation allowed). Incremental: a second run only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/../../.."

readonly BUILD_DIR=build/e2e-studio
readonly KEY_DIR=build/e2e-studio-keys
packer=(/usr/bin/python3 tools/release_packer/release_packer.py)
if [[ ! -f $KEY_DIR/publisher.pub ]]; then
  "${packer[@]}" key --new --key-dir "$KEY_DIR"
fi
mkdir -p "$BUILD_DIR"
python3 - "$("${packer[@]}" key --key-dir "$KEY_DIR")" >"$BUILD_DIR/identity.json.part" <<'PY'
import json, sys
print(json.dumps({
    "launcher_version": "3.2.1",
    "publisher_name": "Kestrel Forge Test Studio",
    "publisher_key": sys.argv[1],
    "server_base": "http://127.0.0.1:8771",
    "community_link": "http://127.0.0.1:8771/community",
}, indent=2))
PY
# Rewritten only when it changes, so an unchanged identity rebuilds nothing.
if cmp -s "$BUILD_DIR/identity.json.part" "$BUILD_DIR/identity.json"; then
  rm "$BUILD_DIR/identity.json.part"
else
  mv "$BUILD_DIR/identity.json.part" "$BUILD_DIR/identity.json"
fi
bash scripts/build-launcher-linux.sh --identity "$BUILD_DIR/identity.json" --out "$BUILD_DIR" \
  --test-build
