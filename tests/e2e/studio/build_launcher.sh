#!/usr/bin/env bash
# Builds what the studio release test drives, as a studio would: publisher key pairs of its own
# (made once with `key --new`: the key in use in build/e2e-studio-keys, the next key in
# build/e2e-studio-next-keys), identity files that are not the demo's (publisher name, launcher
# version, keys, the server base 127.0.0.1:8771) and Linux launchers built with them by
# scripts/build-launcher-linux.sh (automation allowed), one for each step of a change of keys
# (docs/release-trust.md, "Changing the publisher key"):
#
#   build/e2e-studio           launcher 3.2.1, trusts the key in use only
#   build/e2e-studio-both-keys launcher 3.2.2, trusts the key in use and the next key
#   build/e2e-studio-next-key  launcher 3.2.3, trusts the next key only (the old key dropped)
#
# The three differ only in the built-in configuration and sit at the depth of build/ci, so the
# compiler cache serves every object but those that read the identity (docs/testing.md).
# Incremental: a second run only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/../../.."

readonly KEY_DIR=build/e2e-studio-keys
readonly NEXT_KEY_DIR=build/e2e-studio-next-keys
packer=(/usr/bin/python3 tools/release_packer/release_packer.py)
for keys in "$KEY_DIR" "$NEXT_KEY_DIR"; do
  if [[ ! -f $keys/publisher.pub ]]; then
    "${packer[@]}" key --new --key-dir "$keys"
  fi
done
key_in_use=$("${packer[@]}" key --key-dir "$KEY_DIR")
next_key=$("${packer[@]}" key --key-dir "$NEXT_KEY_DIR")

# build_one FOLDER LAUNCHER_VERSION publisher_key KEY | publisher_keys KEY...: the identity in
# FOLDER/identity.json (one key as identities have it before any change of keys, or the list
# the change of keys gives), then the launcher built with it in FOLDER.
build_one() {
  local folder=$1 version=$2
  shift 2
  mkdir -p "$folder"
  python3 - "$version" "$@" >"$folder/identity.json.part" <<'PY'
import json, sys
version, field, keys = sys.argv[1], sys.argv[2], sys.argv[3:]
identity = {"launcher_version": version, "publisher_name": "Kestrel Forge Test Studio",
            field: keys[0] if field == "publisher_key" else keys}
identity.update({"server_base": "http://127.0.0.1:8771",
                 "community_link": "http://127.0.0.1:8771/community"})
print(json.dumps(identity, indent=2))
PY
  # Rewritten only when it changes, so an unchanged identity rebuilds nothing.
  if cmp -s "$folder/identity.json.part" "$folder/identity.json"; then
    rm "$folder/identity.json.part"
  else
    mv "$folder/identity.json.part" "$folder/identity.json"
  fi
  bash scripts/build-launcher-linux.sh --identity "$folder/identity.json" --out "$folder" \
    --test-build
}

build_one build/e2e-studio 3.2.1 publisher_key "$key_in_use"
build_one build/e2e-studio-both-keys 3.2.2 publisher_keys "$key_in_use" "$next_key"
build_one build/e2e-studio-next-key 3.2.3 publisher_keys "$next_key"
