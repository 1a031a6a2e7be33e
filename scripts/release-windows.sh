#!/usr/bin/env bash
# Makes a signed Windows release of the launcher: builds the Windows preset, signs the
# launcher, builds the installer (installer/launcher.nsi) with a signed uninstaller inside,
# signs the installer and writes the release folder:
#   TARNOVEK-Launcher-Setup.exe   the installer the studio publishes
#   SHA256SUMS                    its SHA-256 sum (sha256sum -c SHA256SUMS)
#   launcher-version.json         the "launcher" member of the version document (/api/version)
#
#   scripts/release-windows.sh [--identity FILE] [--launcher-version V] [--publisher-name NAME]
#                              [--publisher-key KEY] [--server-base ADDRESS] [--client-key PUB]
#                              [--preset NAME | --build-dir FOLDER] [--out FOLDER | --releases FOLDER]
#                              [--url ADDRESS]
#     --identity   the studio's identity file (docs/studio-identity.example.json): the build is
#                  configured with its launcher version, publisher name and key, server base...
#     --launcher-version, --publisher-name, --publisher-key, --server-base
#                  override the identity file's values (scripts/studio_identity.py); what
#                  neither gives is the demo's. Without any identity option the build folder's
#                  settings are used as they are (a new folder: the demo's)
#     --client-key the minisign public key (.pub) the studio signs client releases with: refused
#                  when it is not the launcher's publisher key
#     --preset     the configure preset (default windows-release), built in build/<preset>
#     --build-dir  the Windows build folder to build in instead; configured with the preset
#                  when it is not yet. Everything the release makes stays in it: the Windows
#                  dependencies (<build-dir>/windows-deps, built there once) and the
#                  temporary files of the tools (<build-dir>/tmp)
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
# configured or built when the certificate's subject name differs from the publisher name the
# launcher is to trust (every installed launcher would refuse such an update), when it is not
# made for code signing, or when the client key is not the launcher's publisher key; nor when the
# key or certificate lies inside the release folder. A release folder that would hold a private
# key or certificate store (.key, .pfx, .p12, a PEM private key, a minisign secret key) is never
# written.
#
# Before it signs, it asks the server the build names (<server base>/api/version) which launcher
# it announces, and warns when the new version is not above it: players who have that launcher
# would never be offered this one, or would see a banner they can never clear.
#
# Prints the release folder on stdout, and on stderr what to upload where.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Files and folders given on the command line are where the caller is.
caller=$PWD
given() { (cd "$caller" && realpath -m -- "$1"); }
for file in TARNOVEK_SIGN_CERT TARNOVEK_SIGN_KEY; do
  if [[ -n ${!file:-} ]]; then export "$file=$(given "${!file}")"; fi
done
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
identity_args=()
identity_file=
publisher_given=
client_key=
while (($#)); do
  case $1 in
    --identity) identity_file=$(given "${2:?--identity needs a file}"); identity_args+=("$1" "$identity_file"); shift 2 ;;
    --publisher-name) publisher_given=1; identity_args+=("$1" "${2:?$1 needs a value}"); shift 2 ;;
    --launcher-version | --publisher-key | --server-base) identity_args+=("$1" "${2:?$1 needs a value}"); shift 2 ;;
    --client-key) client_key=$(given "${2:?--client-key needs a public key file}"); shift 2 ;;
    --preset) preset=${2:?--preset needs a name}; shift 2 ;;
    --build-dir) build=$(given "${2:?--build-dir needs a folder}"); shift 2 ;;
    --out) out=$(given "${2:?--out needs a folder}"); shift 2 ;;
    --releases) releases=$(given "${2:?--releases needs a folder}"); shift 2 ;;
    --url) url=${2:?--url needs an address}; shift 2 ;;
    *) die "unknown argument $1 (see the head of scripts/release-windows.sh)" ;;
  esac
done

# The signing key and certificate must lie outside the folder the release is written to: it is
# published (and an --out folder is replaced whole).
published=${out:-$releases}
for file in TARNOVEK_SIGN_KEY TARNOVEK_SIGN_CERT; do
  value=${!file:-}
  [[ -n $value ]] || continue
  case $(realpath -m -- "$value")/ in
    "$(realpath -m -- "$published")"/*)
      die "$file ($value) lies inside the release folder $published, which is published: keep the signing key and certificate elsewhere" ;;
  esac
done
# Secrets among the release's files, by content whatever their names, and any file named like a
# private key or certificate store: nothing of the kind is ever published.
refuse_secrets() {
  local found
  if ! found=$(python3 tools/release_packer/secret_files.py --stores "$@"); then
    die "refusing to publish a private key or certificate store: ${found//$'\n'/; }"
  fi
}

# The tools first (installed where missing), then what needs them.
bash scripts/bootstrap.sh --windows
command -v makensis >/dev/null || die "makensis is missing although bootstrap.sh --windows ran"
if [[ -n $build ]]; then
  # A build folder of the caller's holds everything of the release, its dependencies too.
  export TARNOVEK_WINDOWS_DEPS_WORK=$build/windows-deps
  export TARNOVEK_WINDOWS_DEPS=$build/windows-deps/prefix
fi
build=${build:-$root/build/$preset}
settings=$build/installer/settings.nsh

# From the first file the release writes on, the tools' temporary files (the dependencies'
# builds, the compilers', makensis', the signer's) go to the build folder's own, not to the
# system's shared temporary folder. Nothing is made before the checks have passed.
use_build_temp() {
  mkdir -p "$build/tmp"
  export TMPDIR=$build/tmp TMP=$build/tmp TEMP=$build/tmp
}

# One value of the installer's settings, as the build wrote them.
setting() {
  sed -n "s/^  !define $1 \"\\(.*\\)\"$/\\1/p" "$settings"
}
# Configures the build folder with the given settings (-DNAME=VALUE...): a new one with the
# preset, after the Windows dependencies.
configure() {
  use_build_temp
  if [[ -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" "$@" >&2
  else
    bash scripts/build-windows-deps.sh
    cmake --preset "$preset" -B "$build" "$@" >&2
  fi
}

if ((${#identity_args[@]})); then
  # The studio's identity: checked, and the certificate and client key checked against it,
  # before the build folder is configured with it.
  settings_text=$(python3 scripts/studio_identity.py cmake-args "${identity_args[@]}") || exit 1
  # One -D option per line; values may hold blanks (the publisher name), so no word splitting.
  mapfile -t identity_settings <<<"$settings_text"
  identity() { python3 scripts/studio_identity.py get "$1" "${identity_args[@]}"; }
  publisher=$(identity publisher_name)
  if [[ -n $publisher_given ]]; then
    from=--publisher-name
  elif [[ -n $identity_file ]]; then
    from="publisher_name of the identity $identity_file"
  else
    from="--publisher-name (or publisher_name of an identity file)"
  fi
  if [[ -n $client_key ]]; then
    # stdout carries the release folder alone: the check's confirmation goes to stderr
    python3 scripts/studio_identity.py check-client-key "$client_key" "${identity_args[@]}" >&2 || exit 1
  fi
  TARNOVEK_PUBLISHER_NAME=$publisher TARNOVEK_PUBLISHER_FROM=$from bash scripts/sign-windows.sh --check
  configure "${identity_settings[@]}"
  [[ -f $settings ]] || die "$settings is missing: $build is not a Windows build"
else
  [[ -f $build/CMakeCache.txt ]] || configure
  [[ -f $settings ]] || die "$settings is missing: $build is not a Windows build"
  publisher=$(setting PUBLISHER)
  [[ -n $publisher ]] || die "$settings has no publisher name"
  if [[ -n $client_key ]]; then
    built_key=$(sed -n 's/^TARNOVEK_PUBLISHER_KEY:STRING=//p' "$build/CMakeCache.txt")
    python3 scripts/studio_identity.py check-client-key "$client_key" --publisher-key "$built_key" >&2 || exit 1
  fi
  # The certificate first: a wrong one stops the release before anything is built.
  TARNOVEK_PUBLISHER_NAME=$publisher bash scripts/sign-windows.sh --check
fi
# The check has warned of a missing time-stamp server; the signings below need not again.
export TARNOVEK_SIGN_TIMESTAMP_WARNED=1

use_build_temp
cmake --build "$build" --target tarnovek-launcher >&2
# The build configures again when its settings or lists changed since the last time (a raised
# version, say) and writes the installer's settings anew: the release's identity is read from
# them only now, and the signings check the certificate against this publisher name.
publisher=$(setting PUBLISHER)
version=$(setting VERSION)
[[ -n $publisher && -n $version ]] || die "$settings has no publisher name or version"
if ((${#identity_args[@]})); then
  [[ $version == "$(identity launcher_version)" && $publisher == "$(identity publisher_name)" ]] ||
    die "the build in $build made version $version for \"$publisher\", not the identity's $(identity launcher_version) for \"$(identity publisher_name)\""
fi
export TARNOVEK_PUBLISHER_NAME=$publisher
launcher=$(setting LAUNCHER_EXE)
loader=$(setting LOADER_DLL)
[[ -n $launcher && -f $launcher ]] || die "the build in $build made no launcher executable"
[[ -n $loader && -f $loader ]] || die "the loader DLL is missing beside the launcher ($loader)"

out=${out:-$releases/$version}
server_base=$(setting SERVER_BASE)
python3 scripts/studio_identity.py compare-launcher-version "$version" --new \
  --server-base "$server_base" 2>&1 | sed 's/^studio identity: /release-windows: /' >&2 || true
url=${url:-$server_base/downloads/TARNOVEK-Launcher-Setup.exe}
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

refuse_secrets "$work/release"
rm -rf "$out"
mv "$work/release" "$out"
echo "release-windows: release $version signed by \"$publisher\" in $out" >&2
if [[ -z ${TARNOVEK_SIGN_TIMESTAMP_URL:-} ]]; then
  echo "release-windows: warning: signed without a time-stamp: the signatures stop being valid when the certificate expires" >&2
fi
cat >&2 <<EOF
release-windows: to publish launcher $version:
  1. upload $out/TARNOVEK-Launcher-Setup.exe
     so that it is served at $url
  2. then announce it: the "launcher" member of $out/launcher-version.json
     goes into the version document ($server_base/api/version) with the client release:
       bash scripts/release-client.sh ... --launcher-member $out/launcher-version.json
     or python3 tools/release_packer/release_packer.py pack ... --launcher-member $out/launcher-version.json
EOF
echo "$out"
