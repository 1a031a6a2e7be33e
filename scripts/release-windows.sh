#!/usr/bin/env bash
# Makes a signed Windows release of the launcher: builds the Windows preset, signs the
# launcher, builds the installer (installer/launcher.nsi) with a signed uninstaller inside,
# signs the installer and writes the release folder:
#   TARNOVEK-Launcher-Setup.exe   the installer the studio publishes
#   SHA256SUMS                    its SHA-256 sum (sha256sum -c SHA256SUMS)
#   launcher-version.json         the "launcher" member of the version document (/api/version)
#
#   scripts/release-windows.sh [--preset NAME] [--out FOLDER] [--url ADDRESS]
#     --preset  the configure preset (default windows-release)
#     --out     the release folder (default build/release-windows/<version>); replaced whole
#     --url     where the installer will be published (default <server base>/downloads/
#               TARNOVEK-Launcher-Setup.exe); goes into launcher-version.json
#
# The certificate and key come from outside (TARNOVEK_SIGN_CERT, TARNOVEK_SIGN_KEY,
# TARNOVEK_SIGN_PASSWORD, TARNOVEK_SIGN_TIMESTAMP_URL: see scripts/sign-windows.sh). Nothing is
# built when the certificate's subject name differs from the publisher name built into the
# launcher: every installed launcher would refuse such an update.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

die() {
  echo "release-windows: $*" >&2
  exit 1
}

preset=windows-release
out=
url=
while (($#)); do
  case $1 in
    --preset) preset=${2:?--preset needs a name}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --url) url=${2:?--url needs an address}; shift 2 ;;
    *) die "unknown argument $1 (see the head of scripts/release-windows.sh)" ;;
  esac
done

command -v makensis >/dev/null || die "makensis is not installed (bash scripts/bootstrap.sh --windows)"
build=$root/build/$preset
if [[ ! -f $build/CMakeCache.txt ]]; then
  bash scripts/bootstrap.sh --windows
  bash scripts/build-windows-deps.sh
  cmake --preset "$preset"
fi
settings=$build/installer/settings.nsh
[[ -f $settings ]] || die "$settings is missing: the preset $preset is not a Windows build"

# One value of the installer's settings, as the build wrote them.
setting() {
  sed -n "s/^  !define $1 \"\\(.*\\)\"$/\\1/p" "$settings"
}
publisher=$(setting PUBLISHER)
version=$(setting VERSION)
[[ -n $publisher && -n $version ]] || die "$settings has no publisher name or version"

# The certificate first: a wrong one stops the release before anything is built.
export TARNOVEK_PUBLISHER_NAME=$publisher
bash scripts/sign-windows.sh --check

cmake --build --preset "$preset" --target tarnovek-launcher
launcher=$(setting LAUNCHER_EXE)
loader=$(setting LOADER_DLL)
[[ -n $launcher && -f $launcher ]] || die "the preset $preset built no launcher executable"
[[ -n $loader && -f $loader ]] || die "the loader DLL is missing beside the launcher ($loader)"

out=${out:-$root/build/release-windows/$version}
url=${url:-$(setting SERVER_BASE)/downloads/TARNOVEK-Launcher-Setup.exe}
# Everything is made in a folder of its own and takes the release folder's name only when
# complete, so no half-made release is ever found under that name.
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$out.partial.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/stage" "$work/release"

cp "$launcher" "$work/stage/tarnovek-launcher.exe"
bash scripts/sign-windows.sh "$work/stage/tarnovek-launcher.exe"
# makensis signs the uninstaller before packing it and the installer once written.
makensis -V2 -NOCD "-DSETTINGS=$settings" \
  "-DLAUNCHER_EXE=$work/stage/tarnovek-launcher.exe" \
  "-DOUTFILE=$work/release/TARNOVEK-Launcher-Setup.exe" \
  "-DSIGN_COMMAND=bash \"$root/scripts/sign-windows.sh\"" \
  installer/launcher.nsi >&2

(cd "$work/release" && sha256sum TARNOVEK-Launcher-Setup.exe >SHA256SUMS)
python3 - "$version" "$url" >"$work/release/launcher-version.json" <<'EOF'
import json, sys
print(json.dumps({"launcher": {"version": sys.argv[1], "url": sys.argv[2]}}, indent=2))
EOF

rm -rf "$out"
mv "$work/release" "$out"
echo "release-windows: release $version signed by \"$publisher\" in $out" >&2
echo "release-windows: publish TARNOVEK-Launcher-Setup.exe at $url, then add the \"launcher\" member of launcher-version.json to the version document" >&2
