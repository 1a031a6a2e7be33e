#!/usr/bin/env bash
# The studio's client release in one command: packs the client folder into a release folder
# signed with the studio's publisher key, and prints what to upload where. It refuses a key
# whose public half is not the identity's publisher_key, since every launcher built with that
# identity would refuse the release.
#
#   scripts/release-client.sh --identity FILE --key-dir DIR --client DIR --version V
#                             --base-url URL --out DIR [--notes TEXT]
#                             [--launcher-member FILE | --installer FILE --launcher-version V]
#                             [--nginx-listen ADDRESS] [--nginx-root DIR] [--pieces-from BYTES]
#     --identity         the studio's identity file (docs/studio-identity.example.json)
#     --key-dir          the folder of the publisher key pair (publisher.pub, publisher.key),
#                        made once with `tools/release_packer/release_packer.py key --new`
#     --client           the client folder: tarnovek_game.exe and every other file of the client
#     --version          the client version the release publishes (1.4.2)
#     --base-url         where the release folder will be served: the version document names
#                        <URL>/files/<archive>; the document itself goes to <server base>/api/version
#     --out              the release folder to write (version.json, files/, nginx/)
#     --notes            the news text of the version document
#     --launcher-member  launcher-version.json of the launcher's release (scripts/release-windows.sh):
#                        announces that launcher in the version document
#     --installer        instead of --launcher-member: a Linux launcher's installer, published in
#                        files/ beside the client and signed with the key of --key-dir (Linux
#                        launchers check that signature before they start it)
#     --launcher-version the version of the launcher that --installer installs, announced with it
#     --nginx-listen     the nginx site's listen value (default 80)
#     --nginx-root       where the release folder lies on the server (default /srv/tarnovek/release)
#     --pieces-from      files of at least this many bytes get a piece table, for updates by
#                        piece (default 1048576; 0: every file that is not empty)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "release-client: $*" >&2
  exit 1
}

declare -A required=([--identity]= [--key-dir]= [--client]= [--version]= [--base-url]= [--out]=)
optional=()
while (($#)); do
  case $1 in
    --identity | --key-dir | --client | --version | --base-url | --out)
      (($# >= 2)) || die "$1 needs a value"
      required[$1]=$2
      shift 2 ;;
    --notes | --launcher-member | --installer | --launcher-version | --nginx-listen | --nginx-root | \
      --pieces-from)
      (($# >= 2)) || die "$1 needs a value"
      optional+=("$1" "$2")
      shift 2 ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) die "unknown argument $1 (try --help)" ;;
  esac
done
for option in --identity --key-dir --client --version --base-url --out; do
  [[ -n ${required[$option]} ]] || die "$option is required (try --help)"
done

identity=${required[--identity]}
server_base=$(python3 "$root/scripts/studio_identity.py" get server_base --identity "$identity") || exit 1

args=()
for option in --identity --key-dir --client --version --base-url --out; do
  args+=("$option" "${required[$option]}")
done
# Debian's interpreter, which has the python3-numpy that scripts/bootstrap.sh installs.
/usr/bin/python3 "$root/tools/release_packer/release_packer.py" pack "${args[@]}" "${optional[@]}" || exit 1

base_url=${required[--base-url]%/}
if [[ $server_base != "$base_url" ]]; then
  echo "Note: launchers of this identity read $server_base/api/version: put version.json there;" \
    "the files go under $base_url/files/."
fi
