#!/usr/bin/env bash
# Builds the Linux launcher (WebKitGTK window) with the studio's identity, to try a release
# before players get it: the launcher version, publisher key and server base of the identity
# file are built in, so it accepts exactly the clients signed with the studio's key and reads
# the version document of the studio's server. The build is the `release` preset (signed client
# releases required) in a build folder of its own; only the launcher is built.
#
#   scripts/build-launcher-linux.sh --identity FILE [--out FOLDER] [--test-build]
#     --identity    the studio's identity file (docs/studio-identity.example.json)
#     --out         the build folder (default build/studio-linux)
#     --test-build  allow WebDriver automation of the window, for end-to-end tests only: never
#                   hand such a launcher to players. Compiled as the `ci` preset's test build
#                   (optimised with debug information, warnings as errors) with the release
#                   preset's settings (signed client releases required, no tests): with the
#                   folder beside build/ci, the compiler cache serves every object but those
#                   that read the identity
#
# Prints the launcher executable's path on stdout once built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

die() {
  echo "build-launcher-linux: $*" >&2
  exit 1
}

identity=
out=build/studio-linux
test_build=OFF
while (($#)); do
  case $1 in
    --identity) identity=${2:?--identity needs a file}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --test-build) test_build=ON; shift ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) die "unknown argument $1 (try --help)" ;;
  esac
done
[[ -n $identity ]] || die "--identity FILE is required (see docs/studio-identity.example.json)"

# Only what building and running need.
bash scripts/bootstrap.sh --run

# One -D option per line; values may hold blanks (the publisher name), so no word splitting.
settings_text=$(python3 scripts/studio_identity.py cmake-args --identity "$identity") || exit 1
mapfile -t settings <<<"$settings_text"

if [[ $test_build == ON ]]; then
  configure=(--preset ci -DTARNOVEK_BUILD_TESTS=OFF -DTARNOVEK_REQUIRE_SIGNED_CLIENT=ON)
else
  configure=(--preset release -DTARNOVEK_TEST_BUILD=OFF)
fi
cmake "${configure[@]}" -B "$out" "${settings[@]}" >/dev/null
cmake --build "$out" --target tarnovek-launcher -j "$(nproc)" >&2

launcher=$(find "$out/src" -type f -name tarnovek-launcher -perm -u+x -print -quit)
[[ -n $launcher ]] || die "the build made no tarnovek-launcher under $out"
launcher=$(realpath "$launcher")
get() { python3 scripts/studio_identity.py get "$1" --identity "$identity"; }
echo "build-launcher-linux: launcher $(get launcher_version) of \"$(get publisher_name)\"" \
  "for $(get server_base)$([[ $test_build == ON ]] && echo ', automation allowed (test build)'):" >&2
echo "$launcher"
