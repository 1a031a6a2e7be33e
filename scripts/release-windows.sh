#!/usr/bin/env bash
# Makes a signed Windows release of the launcher: builds the Windows preset, signs the
# launcher, builds the installer (installer/launcher.nsi) with a signed uninstaller inside,
# signs the installer and writes the release folder:
#   TARNOVEK-Launcher-Setup.exe   the installer the studio publishes
#   SHA256SUMS                    its SHA-256 sum (sha256sum -c SHA256SUMS)
#   launcher-version.json         the "launcher" member of the version document (/api/version)
#
#   scripts/release-windows.sh [--preset NAME | --build-dir FOLDER] [--out FOLDER | --releases FOLDER]
#                              [--url ADDRESS]
#     --preset     the configure preset (default windows-release), built in build/<preset>
#     --build-dir  an already configured Windows build folder to build in instead
#     --out        the release folder; replaced whole
#     --releases   the folder that holds one release folder per version (default
#                  build/release-windows): the release goes into <releases>/<version>
#     --url        where the installer will be published (default <server base>/downloads/
#                  TARNOVEK-Launcher-Setup.exe); goes into launcher-version.json
#
# The version is the launcher's as the build has it (TARNOVEK_LAUNCHER_VERSION, by default the
# project's version in CMakeLists.txt), read once the build is done: a raised version makes the
# build configure again, and the release folder, launcher-version.json and the installer all
# take the version of the launcher inside.
#
# The certificate and key come from outside (TARNOVEK_SIGN_CERT, TARNOVEK_SIGN_KEY,
# TARNOVEK_SIGN_PASSWORD, TARNOVEK_SIGN_TIMESTAMP_URL: see scripts/sign-windows.sh). Nothing is
# built when the certificate's subject name differs from the publisher name built into the
# launcher (every installed launcher would refuse such an update), or when it is not made for
# code signing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

die() {
  echo "release-windows: $*" >&2
  exit 1
}

preset=windows-release
build=
out=
releases=$root/build/release-windows
url=
while (($#)); do
  case $1 in
    --preset) preset=${2:?--preset needs a name}; shift 2 ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --releases) releases=${2:?--releases needs a folder}; shift 2 ;;
    --url) url=${2:?--url needs an address}; shift 2 ;;
    *) die "unknown argument $1 (see the head of scripts/release-windows.sh)" ;;
  esac
done

# The tools first (installed where missing), then what needs them.
bash scripts/bootstrap.sh --windows
command -v makensis >/dev/null || die "makensis is missing although bootstrap.sh --windows ran"
if [[ -n $build ]]; then
  build=$(cd "$build" && pwd) || die "no build folder $build"
  [[ -f $build/CMakeCache.txt ]] || die "$build is not a configured build folder"
else
  build=$root/build/$preset
  if [[ ! -f $build/CMakeCache.txt ]]; then
    bash scripts/build-windows-deps.sh
    cmake --preset "$preset"
  fi
fi
settings=$build/installer/settings.nsh
[[ -f $settings ]] || die "$settings is missing: $build is not a Windows build"

# One value of the installer's settings, as the build wrote them.
setting() {
  sed -n "s/^  !define $1 \"\\(.*\\)\"$/\\1/p" "$settings"
}
publisher=$(setting PUBLISHER)
[[ -n $publisher ]] || die "$settings has no publisher name"

# The certificate first: a wrong one stops the release before anything is built.
TARNOVEK_PUBLISHER_NAME=$publisher bash scripts/sign-windows.sh --check
# The check has warned of a missing time-stamp server; the signings below need not again.
export TARNOVEK_SIGN_TIMESTAMP_WARNED=1

cmake --build "$build" --target tarnovek-launcher
# The build configures again when its settings or lists changed since the last time (a raised
# version, say) and writes the installer's settings anew: the release's identity is read from
# them only now, and the signings check the certificate against this publisher name.
publisher=$(setting PUBLISHER)
version=$(setting VERSION)
[[ -n $publisher && -n $version ]] || die "$settings has no publisher name or version"
export TARNOVEK_PUBLISHER_NAME=$publisher
launcher=$(setting LAUNCHER_EXE)
loader=$(setting LOADER_DLL)
[[ -n $launcher && -f $launcher ]] || die "the build in $build made no launcher executable"
[[ -n $loader && -f $loader ]] || die "the loader DLL is missing beside the launcher ($loader)"

out=${out:-$releases/$version}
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
if [[ -z ${TARNOVEK_SIGN_TIMESTAMP_URL:-} ]]; then
  echo "release-windows: warning: signed without a time-stamp: the signatures stop being valid when the certificate expires" >&2
fi
echo "release-windows: publish TARNOVEK-Launcher-Setup.exe at $url, then add the \"launcher\" member of launcher-version.json to the version document" >&2
