#!/usr/bin/env bash
# The Windows release command with a studio's own identity (not the demo's): a minisign key
# pair, a publisher name and a launcher version of its own, and code-signing certificates made
# now.
#
#   studio_release_test.sh BUILD_FOLDER WEBVIEW2_PACKAGES [STUDIO_BUILD]
#
# Refused before anything is configured or built, each with the text that says what to change:
# a certificate issued to another name (against the identity file, and against
# --publisher-name), one not made for code signing, a client key that is not the identity's,
# an identity value that no launcher can be built with. Then the release itself: the
# windows-release preset built in STUDIO_BUILD (default BUILD_FOLDER/studio-build; kept between
# runs, so that only a first run builds it all; WEBVIEW2_PACKAGES is the SDK the test build
# already restored), the installer's version record, the announced version and the uninstall
# entry written by a silent install under Wine all carry the identity's version, the
# signatures verify with the studio's certificate and the built launcher trusts the identity's
# publisher name and key.
# Wine runs in the release suite's prefix (BUILD_FOLDER/prefix).
set -euo pipefail
bin=$(cd "$1" && pwd)
packages=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$bin/studio
studio_build=${3:-$bin/studio-build}

export WINEPREFIX=$bin/prefix
export WINEDEBUG=-all
# The release command builds the launcher; other tests share the machine meanwhile.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
readonly KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.tarnovek.launcher'
readonly NAME="Kestrel Forge Test Studio"
readonly VERSION=3.2.1
readonly URL=http://127.0.0.1/files/TARNOVEK-Launcher-Setup.exe

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
wine() { "$root/scripts/wine-run.sh" "$@"; }
reg_value() {
  local out
  out=$(wine reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r') || return 1
  sed -n "s/^ *$1 \{4\}REG_[A-Z_]* \{4\}//p" <<<"$out" | grep .
}
entry_missing() { ! wine reg query "$KEY" >/dev/null 2>&1; }
# Removes whatever the prefix has installed and waits until it is gone (the quiet uninstaller
# returns before it has finished).
reset_install() {
  local place tries=60
  place=$(reg_value InstallLocation) || return 0
  wine "$place\\Uninstall.exe" /S || true
  while ((tries-- > 0)) && ! entry_missing; do sleep 0.5; done
  entry_missing || fail "the uninstaller left its entry"
}
release() {  # release CERT [OPTION...]: runs the release command, its stderr into $work/err
  local cert=$1
  shift
  TARNOVEK_SIGN_CERT=$work/$cert.crt TARNOVEK_SIGN_KEY=$work/$cert.key TARNOVEK_SIGN_PASSWORD=test-password \
    bash "$root/scripts/release-windows.sh" "$@" 2>"$work/err"
}

rm -rf "$work"
mkdir -p "$work"
keys() { python3 "$root/tools/release_packer/release_packer.py" key --new --key-dir "$work/$1" >/dev/null; }
keys keys
keys other-keys
publisher_key=$(grep -v '^untrusted comment:' "$work/keys/publisher.pub")
other_key=$(grep -v '^untrusted comment:' "$work/other-keys/publisher.pub")
identity=$work/studio-identity.json
python3 - "$identity" "$VERSION" "$NAME" "$publisher_key" <<'EOF'
import json, sys
path, version, name, key = sys.argv[1:]
json.dump({"launcher_version": version, "publisher_name": name, "publisher_key": key,
           "server_base": "http://127.0.0.1:9"}, open(path, "w"), indent=2)
EOF
# name, subject, extended key usage.
for cert in "studio|$NAME|codeSigning" "other_name|Kestrel Forge|codeSigning" "tls|$NAME|serverAuth"; do
  IFS='|' read -r file subject usage <<<"$cert"
  openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=$subject" -addext "extendedKeyUsage=$usage" \
    -passout pass:test-password -keyout "$work/$file.key" -out "$work/$file.crt" 2>/dev/null
done

# Refusals, each given a build folder that does not exist yet: it must stay so. Case: name,
# certificate, options after the identity file ("|" between them), a piece of the text.
refusals=(
  "another subject|other_name||is issued to \"Kestrel Forge\", but the launcher accepts only updates signed by \"$NAME\" (publisher_name of the identity $identity). Every installed launcher would refuse this release. Set publisher_name of the identity $identity to \"Kestrel Forge\", or sign with a certificate issued to \"$NAME\"."
  "another subject than --publisher-name|studio|--publisher-name|Kestrel Forge|is issued to \"$NAME\", but the launcher accepts only updates signed by \"Kestrel Forge\" (--publisher-name). Every installed launcher would refuse this release. Set --publisher-name to \"$NAME\", or sign with a certificate issued to \"Kestrel Forge\"."
  "no code-signing usage|tls||its extended key usage is TLS Web Server Authentication, which lacks \"Code Signing\" (1.3.6.1.5.5.7.3.3)"
  "another client key|studio|--client-key|$work/other-keys/publisher.pub|set \"publisher_key\" of the identity to $other_key (and ship a launcher built with it), or sign the client with the key whose public half is $publisher_key"
  "a version no launcher can carry|studio|--launcher-version|3.2.70000|each number must be at most 65535"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r -a items <<<"$row"
  what=${items[0]}
  expected=${items[-1]}
  options=("${items[@]:2:${#items[@]}-3}")
  [[ -z ${options[0]:-} ]] && options=()
  rm -rf "$work/unbuilt" "$work/refused"
  rc=0
  release "${items[1]}" --identity "$identity" "${options[@]}" --build-dir "$work/unbuilt" \
    --out "$work/refused" >/dev/null || rc=$?
  if ((rc == 0)); then
    fail "$what: the release command went on"
  elif ! grep -qF -- "$expected" "$work/err"; then
    fail "$what: the refusal does not say what to change: $(cat "$work/err")"
  fi
  [[ ! -e $work/unbuilt ]] || fail "$what: the build folder was made before the refusal"
  [[ ! -e $work/refused ]] || fail "$what: a release folder was made"
done
((failures == 0)) || exit 1

# The release. A new build folder is configured with the preset first, given the SDK already
# restored; the release command configures it with the identity and builds it.
if [[ ! -f $studio_build/CMakeCache.txt ]]; then
  cmake -S "$root" --preset windows-release -B "$studio_build" -DTARNOVEK_WEBVIEW2_PACKAGES="$packages" \
    >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
fi
rc=0
# The system's shared temporary folder, as the release command finds it: left untouched, the
# tools' temporary files go to the build folder's own.
mkdir "$work/shared-tmp"
out=$(TMPDIR=$work/shared-tmp release studio --identity "$identity" \
  --client-key "$work/keys/publisher.pub" --build-dir "$studio_build" --releases "$work/releases" \
  --url "$URL") || rc=$?
((rc == 0)) || { tail -30 "$work/err"; echo "FAIL: the release command failed" >&2; exit 1; }
[[ -z $(ls -A "$work/shared-tmp") ]] || fail "the release wrote into the shared temporary folder: $(ls -A "$work/shared-tmp")"
[[ -d $studio_build/tmp ]] || fail "the release made no temporary folder in its build folder"
# The identity's server (127.0.0.1:9) cannot be asked which launcher it announces: said, not fatal.
grep -qF "cannot ask http://127.0.0.1:9/api/version which launcher it announces" "$work/err" ||
  fail "the release command does not say that the announced launcher could not be asked: $(tail -8 "$work/err")"
release=$work/releases/$VERSION
installer=$release/TARNOVEK-Launcher-Setup.exe
[[ $out == "$release" ]] || fail "the release command named the release folder \"$out\", not $release"
for said in "release $VERSION signed by \"$NAME\" in $release" "upload $installer" "served at $URL" \
  "the \"launcher\" member of $release/launcher-version.json" "--launcher-member $release/launcher-version.json"; do
  grep -qF -- "$said" "$work/err" || fail "the release command does not say \"$said\": $(tail -8 "$work/err")"
done
announced=$(python3 -c 'import json, sys; m = json.load(open(sys.argv[1]))["launcher"]; print(m["version"], m["url"])' \
  "$release/launcher-version.json")
[[ $announced == "$VERSION $URL" ]] || fail "launcher-version.json announces $announced"
record=$(python3 "$root/tests/release/pe_version.py" "$installer")
for item in "fixed 3.2.1.0" "ProductVersion $VERSION" "FileVersion $VERSION"; do
  grep -qxF "$item" <<<"$record" || fail "the installer's version record lacks \"$item\": $record"
done
# The signature is the studio certificate's, and no other's.
osslsigncode verify -in "$installer" -CAfile "$work/studio.crt" 2>/dev/null |
  grep -q '^Signature verification: ok' || fail "the installer's signature does not verify with the studio's certificate"
! osslsigncode verify -in "$installer" -CAfile "$work/other_name.crt" 2>/dev/null |
  grep -q '^Signature verification: ok' || fail "the installer's signature verifies with another certificate"

# What the launcher was compiled to trust: the identity's publisher name (installer signatures)
# and key (client releases). The compiler may write the key into the code in pieces, so it is
# read from the build's configuration header rather than from the program.
config=$studio_build/generated/launcher_config.h
for trusted in "kPublisherName = \"$NAME\";" "kPublisherKey = \"$publisher_key\";" \
  "kLauncherVersion = \"$VERSION\";"; do
  grep -qF -- "$trusted" "$config" || fail "the launcher was built without $trusted"
done

# Installed under Wine: the uninstall entry and the launcher carry the identity.
reset_install
wine "$(wine winepath -w "$installer" | tr -d '\r')" /S || fail "the silent install failed"
shown=$(reg_value DisplayVersion) || true
[[ $shown == "$VERSION" ]] || fail "the uninstall entry's DisplayVersion is \"$shown\", not $VERSION"
place=$(reg_value InstallLocation) || fail "the uninstall entry names no folder"
launcher=$(wine winepath -u "${place:-C:\\none}\\tarnovek-launcher.exe" 2>/dev/null | tr -d '\r')
if [[ -f $launcher ]]; then
  osslsigncode verify -in "$launcher" -CAfile "$work/studio.crt" 2>/dev/null |
    grep -q '^Signature verification: ok' || fail "the installed launcher is not signed with the studio's certificate"
  record=$(python3 "$root/tests/release/pe_version.py" "$launcher")
  for item in "fixed 3.2.1.0" "ProductVersion $VERSION"; do
    grep -qxF "$item" <<<"$record" || fail "the installed launcher's version record lacks \"$item\": $record"
  done
else
  fail "no launcher installed at $place"
fi
reset_install

((failures == 0)) || exit 1
echo "studio release: all checks passed"
