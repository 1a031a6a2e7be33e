#!/usr/bin/env bash
# Updates by pieces, measured in one run: an installed client 1.0 updated to 1.1 through the
# launcher's own download_and_install (install_bench --signed, the ranged path), on seeded
# clients made by make_clients.py beside this script: a pak of PAK_MIB MiB (400 by default; 64
# assets of alternating compressible tables and noise) and a few small files. 1.1 rewrites five
# regions of 100 KiB across the pak, inserts 50 KiB at one place and changes one small file; 1.1r
# holds the same pak's assets in another order.
#
# Each client is packed by the release packer with a key made for the run (key --new), twice:
# with piece tables (the packer's default --pieces-from, 1 MiB) and, for today's whole-entry
# update, with --pieces-from twice the pak's size (no tables, format 1: the changed pak is fetched
# whole by the ranged path). Debian's nginx serves the releases on loopback (common.sh). In
# turns, RUNS times (3 by default), from a copy of the installed 1.0: the update by pieces, the
# whole-entry update, the update by pieces to 1.1r. Wall s, CPU s and peak resident MB from
# /usr/bin/time -v, bytes nginx sent for the archive (and its number of requests), the piece
# tables and the manifest with its signature (its access log), medians; the load average (1
# min) before each step. Every updated pak is compared with the client's (cmp), the first run's
# trees with diff -r.
#
# Printed: Markdown rows; the goal for the bytes of the update by pieces (the changed bytes, 512
# KiB per changed region, the archive's directory, the manifest, its signature and the changed
# files' piece tables, 1 MiB) against the measure; the packer's time for 1.0 and its archive
# size against plain Deflate (its own line; goal within 1 %).
#
# Usage: tests/bench/pieces/run.sh [WORKDIR]   (default build/bench-data/pieces, ~3.6 GB)
set -euo pipefail
cd "$(dirname "$0")/../../.."
work=$(realpath -m "${1:-build/bench-data/pieces}")
runs=${RUNS:-3}
pak_mib=${PAK_MIB:-400}
mkdir -p "$work"

source tests/bench/install/common.sh
cmake -S . -B build/bench-install -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench-install -j "$(nproc)" --target install_bench >/dev/null
bench=$PWD/build/bench-install/tests/bench/install/install_bench
python=/usr/bin/python3
packer=("$python" tools/release_packer/release_packer.py)

# The clients, kept between runs of the script (the same seed gives the same bytes).
clients=$work/clients
if [[ ! -f $clients/made-$pak_mib ]]; then
  rm -rf "$clients"
  "$python" tests/bench/pieces/make_clients.py "$clients" --pak-mib "$pak_mib"
  touch "$clients/made-$pak_mib"
fi
source "$clients/changes.env"

# A fresh key, and every release packed again with it; each pack is timed, those of 1.0 shown.
rm -rf "$work/keys" "$work/pieces" "$work/entries"
"${packer[@]}" key --new --key-dir "$work/keys" >/dev/null
publisher_key=$("${packer[@]}" key --key-dir "$work/keys")
no_tables=$((pak_bytes * 2))
# pack KIND VERSION [packer options]: the release in $work/KIND/VERSION; the packer's output in
# $work/KIND/VERSION.log, /usr/bin/time's in $work/KIND/VERSION.time.
pack() {
  local kind=$1 version=$2
  shift 2
  mkdir -p "$work/$kind"
  /usr/bin/time -v -o "$work/$kind/$version.time" "${packer[@]}" pack --client "$clients/$version" \
    --out "$work/$kind/$version" --version "$version" --key-dir "$work/keys" "$@" \
    >"$work/$kind/$version.log" 2>&1 || { cat "$work/$kind/$version.log" >&2; exit 1; }
}
pack pieces 1.0
pack pieces 1.1
pack pieces 1.1r
pack entries 1.0 --pieces-from "$no_tables"
pack entries 1.1 --pieces-from "$no_tables"
[[ -d $work/pieces/1.1/files/tarnovek-client-1.1.zip.pieces ]] ||
  { echo "the packer wrote no piece tables for 1.1" >&2; exit 1; }
[[ ! -e $work/entries/1.1/files/tarnovek-client-1.1.zip.pieces ]] ||
  { echo "the packer wrote piece tables with --pieces-from $no_tables" >&2; exit 1; }

start_bench_nginx "$work"
run_dir=$work/run
mkdir -p "$run_dir" && chmod 700 "$run_dir"
export XDG_RUNTIME_DIR=$run_dir XDG_CACHE_HOME=$run_dir
address() { echo "http://127.0.0.1:$port/$1/$2/files/tarnovek-client-$2.zip"; }

# The installed 1.0, from its release with tables; each update starts from a copy of it.
base=$work/base
rm -rf "$base" && mkdir -p "$base"
"$bench" --signed "$publisher_key" "$(address pieces 1.0)" "$base" 1.0 >/dev/null
diff -r -q -x version.txt -x '*.minisig' "$clients/1.0" "$base" >/dev/null ||
  { echo "the installed 1.0 differs from the client" >&2; exit 1; }
out=$work/out

# One measurement of `command` after `prepare` (not measured): appends "wall cpu peak-MB
# archive-bytes archive-requests table-bytes manifest-bytes other-bytes load" to $work/rows/KEY,
# the bytes from nginx's access log by URI ($archive, its .pieces/ tables, its .manifest and
# .manifest.minisig, anything else).
measure() {
  local step=$1 prepare=$2 command=$3 archive=$4
  bash -c "$prepare"
  sync
  : >"$ng/access.log"
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -v -o "$work/time.txt" bash -c "$command" >"$work/bench.out" 2>&1 ||
    { echo "$step failed:" >&2; cat "$work/bench.out" >&2; exit 1; }
  sleep 0.2  # nginx writes a request's line once the connection is done with it
  local bytes
  bytes=$(awk -v a="$archive" '
    $1 == a { archive += $3; requests++; next }
    index($1, a ".pieces/") == 1 { tables += $3; next }
    $1 == a ".manifest" || $1 == a ".manifest.minisig" { manifest += $3; next }
    { other += $3 }
    END { printf "%d %d %d %d %d", archive, requests, tables, manifest, other }' "$ng/access.log")
  echo "$(time_figures "$work/time.txt") $bytes $load" >>"$work/rows/$step"
}

row() {
  local step=$1 label=$2
  local loads
  loads=$(awk '{ print $9 }' "$work/rows/$step" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }')
  printf '| %s | %s | %s | %s | %s (%s) | %s | %s | **%s** | %s |\n' "$label" \
    "$(median "$step" 1)" "$(median "$step" 2)" "$(median "$step" 3)" "$(median "$step" 4)" \
    "$(median "$step" 5)" "$(median "$step" 6)" "$(median "$step" 7)" "$(total "$step")" "$loads"
}

# The median of a key's bytes fetched in all (archive, tables, manifest, anything else).
total() {
  awk '{ print $4 + $6 + $7 + $8 }' "$work/rows/$1" | sort -n | awk -v mid=$(((runs + 1) / 2)) 'NR == mid'
}

# update KEY KIND VERSION: the installed 1.0 updated to VERSION of the releases KIND, checked.
update() {
  local step=$1 kind=$2 version=$3
  measure "$step" "rm -rf '$out' && cp -a '$base' '$out'" \
    "'$bench' --signed '$publisher_key' '$(address "$kind" "$version")' '$out' '$version'" \
    "/$kind/$version/files/tarnovek-client-$version.zip"
  cmp -s "$clients/$version/$pak" "$out/$pak" || { echo "$step: the updated $pak differs" >&2; exit 1; }
  [[ $(cat "$out/version.txt") == "$version" ]] || { echo "$step: version.txt is not $version" >&2; exit 1; }
  if ((i == 0)); then
    diff -r -q -x version.txt -x '*.minisig' "$clients/$version" "$out" >/dev/null ||
      { echo "$step: the updated tree differs from client $version" >&2; exit 1; }
    [[ -z $(find "$run_dir" -type f) ]] ||
      { echo "$step: the update left files in the temporary folder" >&2; exit 1; }
  fi
}

rm -rf "$work/rows" && mkdir -p "$work/rows"
for ((i = 0; i < runs; i++)); do
  update pieces pieces 1.1
  update entries entries 1.1
  update reordered pieces 1.1r
done
rm -rf "$out"

# The goal for the update by pieces, from the release's own files.
goal_parts=$("$python" - "$work/pieces/1.0/files/tarnovek-client-1.0.zip.manifest" \
  "$work/pieces/1.1/files/tarnovek-client-1.1.zip" <<'PY'
import sys, zipfile
from pathlib import Path

def rows(manifest):
    """name -> (sha256, table size or 0)"""
    out, last = {}, None
    for line in Path(manifest).read_text().splitlines():
        fields = line.split(" ")
        if fields[0] == "file":
            last = " ".join(fields[3:])
            out[last] = (fields[2], 0)
        elif fields[0] == "pieces":
            out[last] = (out[last][0], int(fields[1]))
    return out

old = rows(sys.argv[1])
archive = Path(sys.argv[2])
manifest = archive.with_name(archive.name + ".manifest")
signature = archive.with_name(archive.name + ".manifest.minisig")
tables = sum(size for name, (digest, size) in rows(manifest).items()
             if old.get(name, ("",))[0] != digest)
with zipfile.ZipFile(archive) as zf:
    directory = archive.stat().st_size - zf.start_dir
print(directory, manifest.stat().st_size + signature.stat().st_size, tables)
PY
)
read -r directory_bytes manifest_bytes table_bytes <<<"$goal_parts"
goal=$((changed_bytes + changed_regions * 512 * 1024 + directory_bytes + manifest_bytes + table_bytes + 1024 * 1024))

packer_row() {  # label, release folder
  local wall cpu rss
  read -r wall cpu rss <<<"$(time_figures "$2.time")"
  printf '| %s | %.1f | %.1f | %.0f |\n' "$1" "$wall" "$cpu" "$rss"
}
size_line() { grep -o 'archive [0-9]* bytes;.*' "$1.log"; }

entry_size() {  # the pak's packed size in a release's archive
  "$python" -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).compress_size)' "$1" "$pak"
}
pak_packed=$(entry_size "$work/pieces/1.1/files/tarnovek-client-1.1.zip")

echo "$pak: $pak_bytes bytes in 1.0 ($assets assets; $(entry_size "$work/pieces/1.0/files/tarnovek-client-1.0.zip") packed with tables);" \
  "1.1: 5 × $rewrite_bytes bytes rewritten, $insert_bytes inserted at $insert_at, $small_file" \
  "changed ($small_file_bytes bytes); medians of $runs interleaved runs, $(nproc) cores"
echo
echo "| update of the installed 1.0 | wall s | CPU s | peak MB | archive bytes (requests) | table bytes | manifest + signature bytes | bytes fetched | load average (1 min) |"
echo "|---|---|---|---|---|---|---|---|---|"
row pieces "to 1.1 by pieces"
row entries "to 1.1, whole entries (no tables: the pak fetched whole)"
row reordered "to 1.1r by pieces (the pak's $assets assets reordered)"
echo
measured=$(total pieces)
echo "Goal for the update by pieces: $changed_bytes changed + $changed_regions regions × 512 KiB" \
  "+ $directory_bytes directory + $manifest_bytes manifest and signature + $table_bytes changed" \
  "files' tables + 1 MiB = $goal bytes; fetched $measured:" \
  "$(awk -v m="$measured" -v g="$goal" 'BEGIN { printf "%s (%.0f %% of the goal)", m <= g ? "met" : "missed", m / g * 100 }')"
awk -v p="$(median pieces 1)" -v e="$(median entries 1)" -v pc="$(median pieces 2)" -v ec="$(median entries 2)" \
  -v pb="$measured" -v eb="$(total entries)" -v rb="$(total reordered)" -v packed="$pak_packed" 'BEGIN {
    printf "By pieces / whole entries: wall %.2f, CPU %.2f, bytes %.4f; reordered pak: %.1f %% of its packed size (%d)\n",
      p / e, pc / ec, pb / eb, rb / packed * 100, packed }'
echo
echo "| packer, client 1.0 | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
packer_row "pack with tables (default --pieces-from)" "$work/pieces/1.0"
packer_row "pack without tables (--pieces-from $no_tables)" "$work/entries/1.0"
echo
echo "Archive size against plain Deflate (goal within 1 %): 1.0 $(size_line "$work/pieces/1.0");" \
  "1.1 $(size_line "$work/pieces/1.1")"
