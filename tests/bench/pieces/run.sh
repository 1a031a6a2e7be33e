#!/usr/bin/env bash
# Updates by pieces, measured in one run: an installed client 1.0 updated through the launcher's
# own download_and_install (install_bench --signed, the ranged path), on seeded clients made by
# make_clients.py beside this script: a pak of PAK_MIB MiB (400 by default; 64 assets of
# alternating compressible tables and noise) and a few small files. The cases:
#   A  1.1   five regions of 100 KiB rewritten across the pak, 50 KiB inserted at one place, one
#            small file changed
#   B  1.1r  the pak's 64 assets in another order
#   C  1.1c  300 regions of 4 KiB rewritten, scattered over the pak
#   D  1.1d  20 MiB appended to the pak
#
# Each client is packed by the release packer with a key made for the run (key --new): with
# piece tables (the packer's default --pieces-from, 1 MiB) and, for A and C, with --pieces-from
# twice the pak's size (no tables, format 1: the changed pak is fetched whole by the ranged path,
# "whole entry"). Beside them the same paks are published for zsync, casync and zchunk
# (peers.sh), which rebuild the pak from the installed one. Debian's nginx serves everything on
# loopback (common.sh); a proxy that holds every request back DELAY_MS (50 by default;
# delay_proxy.py) stands in for a far server's round trip in case C, for the update by pieces
# and zsync. In turns, RUNS times (3 by default), from a copy of the installed 1.0. Wall s, CPU s
# and peak resident MB from /usr/bin/time -v; bytes nginx sent with their headers for every
# request of the step ($bytes_sent, its access log), split for the update by pieces into the
# archive (and its number of requests), the piece tables and the manifest with its signature;
# medians; the load average (1 min) before each step. Every rebuilt pak is compared with the
# client's (cmp), the first run's trees of the launcher's updates with diff -r.
#
# Printed: Markdown tables (by case; the round-trip case; the goals); the packer's time for 1.0
# and its archive size against plain Deflate (goal: not larger).
#
# Usage: tests/bench/pieces/run.sh [WORKDIR]   (default build/bench-data/pieces, ~9 GB at 400 MiB)
# PEERS="zsync" (or "") runs only those peers (default "zsync casync zchunk"): their bytes do not
# depend on the launcher, so a run that measures another launcher build may leave them out; zsync
# stays in the round-trip case while it is listed.
# TABLE_FORMAT=1 packs the releases by pieces with the text tables of format 1 (default 2).
# REUSE=1 keeps the key, the releases and the peers' files of an earlier run with the same
# clients (only what is missing is made): for measuring another build of the launcher.
set -euo pipefail
cd "$(dirname "$0")/../../.."
work=$(realpath -m "${1:-build/bench-data/pieces}")
runs=${RUNS:-3}
read -r -a peers <<<"${PEERS-zsync casync zchunk}"
pak_mib=${PAK_MIB:-400}
mkdir -p "$work"

source tests/bench/install/common.sh
source tests/bench/pieces/peers.sh
delay_ms=${DELAY_MS:-50}
install_peers
cmake -S . -B build/bench-install -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench-install -j "$(nproc)" --target install_bench >/dev/null
bench=$PWD/build/bench-install/tests/bench/install/install_bench
python=/usr/bin/python3
packer=("$python" tools/release_packer/release_packer.py)

# The clients, kept between runs of the script (the same seed gives the same bytes).
clients=$work/clients
if [[ ! -f $clients/made-$pak_mib-abcd ]]; then
  rm -rf "$clients"
  "$python" tests/bench/pieces/make_clients.py "$clients" --pak-mib "$pak_mib"
  touch "$clients/made-$pak_mib-abcd"
fi
source "$clients/changes.env"
versions=(1.1 1.1r 1.1c 1.1d)
declare -A case_of=([1.1]=A [1.1r]=B [1.1c]=C [1.1d]=D)

# A fresh key, and every release packed again with it; each pack is timed, those of 1.0 shown.
reuse=${REUSE:-0}
if ((!reuse)) || [[ ! -f $work/keys/publisher.pub ]]; then
  rm -rf "$work/keys" "$work/pieces" "$work/entries" "$work/peers"
  "${packer[@]}" key --new --key-dir "$work/keys" >/dev/null
fi
publisher_key=$("${packer[@]}" key --key-dir "$work/keys")
no_tables=$((pak_bytes * 2))
# pack KIND VERSION [packer options]: the release in $work/KIND/VERSION; the packer's output in
# $work/KIND/VERSION.log, /usr/bin/time's in $work/KIND/VERSION.time.
pack() {
  local kind=$1 version=$2
  shift 2
  [[ -s $work/$kind/$version.time ]] && return 0
  rm -rf "$work/$kind/$version"
  mkdir -p "$work/$kind"
  /usr/bin/time -v -o "$work/$kind/$version.time" "${packer[@]}" pack --client "$clients/$version" \
    --out "$work/$kind/$version" --version "$version" --key-dir "$work/keys" "$@" \
    >"$work/$kind/$version.log" 2>&1 || { cat "$work/$kind/$version.log" >&2; exit 1; }
}
# The releases by pieces with the tables of TABLE_FORMAT (2 by default: two levels over pieces
# of about 8 KiB; 1: the text tables over pieces of about 64 KiB).
table_format=${TABLE_FORMAT:-2}
pack pieces 1.0 --table-format "$table_format"
for v in "${versions[@]}"; do pack pieces "$v" --table-format "$table_format"; done
pack entries 1.0 --pieces-from "$no_tables"
pack entries 1.1 --pieces-from "$no_tables"
pack entries 1.1c --pieces-from "$no_tables"
[[ -d $work/pieces/1.1/files/tarnovek-client-1.1.zip.pieces ]] ||
  { echo "the packer wrote no piece tables for 1.1" >&2; exit 1; }
[[ ! -e $work/entries/1.1/files/tarnovek-client-1.1.zip.pieces ]] ||
  { echo "the packer wrote piece tables with --pieces-from $no_tables" >&2; exit 1; }
[[ -f $work/peers/done ]] || { publish_peers "${versions[@]}" && touch "$work/peers/done"; }

start_bench_nginx "$work"
"$python" tests/bench/pieces/delay_proxy.py "$port" "$delay_ms" >"$work/proxy.out" &
proxy_pid=$!
trap 'kill $bench_nginx_pid $proxy_pid 2>/dev/null || true' EXIT
far_port=
for _ in $(seq 50); do
  far_port=$(sed -n 's/^PORT //p' "$work/proxy.out")
  [[ -n $far_port ]] && break
  sleep 0.1
done
[[ -n $far_port ]] || { echo "the delaying proxy did not start" >&2; exit 1; }
run_dir=$work/run
mkdir -p "$run_dir" && chmod 700 "$run_dir"
export XDG_RUNTIME_DIR=$run_dir XDG_CACHE_HOME=$run_dir
# address PORT KIND VERSION: the archive's address.
address() { echo "http://127.0.0.1:$1/$2/$3/files/tarnovek-client-$3.zip"; }

# The installed 1.0, from its release with tables; each update starts from a copy of it.
base=$work/base
rm -rf "$base" && mkdir -p "$base"
"$bench" --signed "$publisher_key" "$(address "$port" pieces 1.0)" "$base" 1.0 >/dev/null
diff -r -q -x version.txt -x .tarnovek-release-order -x '*.minisig' "$clients/1.0" "$base" >/dev/null ||
  { echo "the installed 1.0 differs from the client" >&2; exit 1; }
out=$work/out

# One measurement of `command` after `prepare` (not measured): appends "wall cpu peak-MB
# archive-bytes archive-requests table-bytes manifest-bytes other-bytes load all-bytes
# all-requests" to $work/rows/KEY; bytes with their headers, from nginx's access log by URI
# ($archive, its .pieces/ tables, its .manifest and .manifest.minisig, anything else).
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
    { all += $5; n++ }
    $1 == a { archive += $5; requests++; next }
    index($1, a ".pieces/") == 1 { tables += $5; next }
    $1 == a ".manifest" || $1 == a ".manifest.minisig" { manifest += $5; next }
    { other += $5 }
    END { printf "%d %d %d %d %d", archive, requests, tables, manifest, other }
    END { printf " LOAD %d %d", all, n }' "$ng/access.log")
  echo "$(time_figures "$work/time.txt") ${bytes/LOAD/$load}" >>"$work/rows/$step"
}

# update KEY KIND VERSION [PORT]: the installed 1.0 updated to VERSION of the releases KIND,
# checked.
update() {
  local step=$1 kind=$2 version=$3 at=${4:-$port}
  measure "$step" "rm -rf '$out' && cp -a '$base' '$out'" \
    "'$bench' --signed '$publisher_key' '$(address "$at" "$kind" "$version")' '$out' '$version'" \
    "/$kind/$version/files/tarnovek-client-$version.zip"
  cmp -s "$clients/$version/$pak" "$out/$pak" || { echo "$step: the updated $pak differs" >&2; exit 1; }
  [[ $(cat "$out/version.txt") == "$version" ]] || { echo "$step: version.txt is not $version" >&2; exit 1; }
  if ((i == 0)); then
    diff -r -q -x version.txt -x .tarnovek-release-order -x '*.minisig' "$clients/$version" "$out" >/dev/null ||
      { echo "$step: the updated tree differs from client $version" >&2; exit 1; }
    [[ -z $(find "$run_dir" -type f) ]] ||
      { echo "$step: the update left files in the temporary folder" >&2; exit 1; }
  fi
}

# peer KEY TOOL VERSION [PORT]: the installed pak rebuilt as VERSION's by TOOL, checked.
peer() {
  local step=$1 tool=$2 version=$3 at=${4:-$port}
  measure "$step" "rm -rf '$out' && mkdir -p '$out'" \
    "$(peer_command "$tool" "$version" "http://127.0.0.1:$at" "$out")" "-"
  cmp -s "$clients/$version/$pak" "$out/world.pak" || { echo "$step: $tool's pak differs" >&2; exit 1; }
}

rm -rf "$work/rows" && mkdir -p "$work/rows"
for ((i = 0; i < runs; i++)); do
  for v in "${versions[@]}"; do
    c=${case_of[$v]}
    update "$c-pieces" pieces "$v"
    for tool in "${peers[@]}"; do peer "$c-$tool" "$tool" "$v"; done
  done
  update A-entries entries 1.1
  update C-entries entries 1.1c
  update C-pieces-far pieces 1.1c "$far_port"
  [[ " ${peers[*]} " == *" zsync "* ]] && peer C-zsync-far zsync 1.1c "$far_port"
done
rm -rf "$out"

# The median of a key's column.
col() { median "$1" "$2"; }
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }
loads() { awk '{ print $9 }' "$work/rows/$1" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }'; }

echo "$pak: $pak_bytes bytes in 1.0 ($assets assets); medians of $runs interleaved runs, $(nproc) cores;" \
  "bytes with headers, in MB (10^6)"
echo
echo "| case | tool | MB fetched (requests) | wall s | CPU s | peak MB | load (1 min) |"
echo "|---|---|---|---|---|---|---|"
for v in "${versions[@]}"; do
  c=${case_of[$v]}
  printf '| %s | **by pieces** (archive %s, tables %s, manifest %s) | **%s** (%s) | %s | %s | %s | %s |\n' "$c" \
    "$(mb "$(col "$c-pieces" 4)")" "$(mb "$(col "$c-pieces" 6)")" "$(mb "$(col "$c-pieces" 7)")" \
    "$(mb "$(col "$c-pieces" 10)")" "$(col "$c-pieces" 11)" "$(col "$c-pieces" 1)" \
    "$(col "$c-pieces" 2)" "$(col "$c-pieces" 3)" "$(loads "$c-pieces")"
  for tool in "${peers[@]}"; do
    printf '| %s | %s | %s (%s) | %s | %s | %s | %s |\n' "$c" "$tool" "$(mb "$(col "$c-$tool" 10)")" \
      "$(col "$c-$tool" 11)" "$(col "$c-$tool" 1)" "$(col "$c-$tool" 2)" "$(col "$c-$tool" 3)" \
      "$(loads "$c-$tool")"
  done
  if [[ -f $work/rows/$c-entries ]]; then
    printf '| %s | whole entry (no tables) | %s (%s) | %s | %s | %s | %s |\n' "$c" \
      "$(mb "$(col "$c-entries" 10)")" "$(col "$c-entries" 11)" "$(col "$c-entries" 1)" \
      "$(col "$c-entries" 2)" "$(col "$c-entries" 3)" "$(loads "$c-entries")"
  fi
done
echo
echo "Round trips: case C with $delay_ms ms added to every request (delay_proxy.py):"
echo
echo "| C, $delay_ms ms a request | MB fetched (requests) | wall s | CPU s |"
echo "|---|---|---|---|"
for key in C-pieces-far C-zsync-far; do
  [[ -f $work/rows/$key ]] || continue
  printf '| %s | %s (%s) | %s | %s |\n' "${key%-far}" "$(mb "$(col "$key" 10)")" "$(col "$key" 11)" \
    "$(col "$key" 1)" "$(col "$key" 2)"
done
echo
echo "Goals:"
for v in "${versions[@]}"; do
  c=${case_of[$v]}
  ((${#peers[@]})) || continue
  best=$(for tool in "${peers[@]}"; do col "$c-$tool" 10; done | sort -n | head -1)
  awk -v c="$c" -v o="$(col "$c-pieces" 10)" -v b="$best" 'BEGIN {
    printf "- bytes %s: %.2f MB by pieces, best peer %.2f MB: %s\n", c, o / 1e6, b / 1e6, o <= b ? "met" : "missed" }'
done
for c in A C; do
  awk -v c="$c" -v p="$(col "$c-pieces" 1)" -v e="$(col "$c-entries" 1)" 'BEGIN {
    printf "- wall %s on loopback: %.2f s by pieces, %.2f s whole entry: %s\n", c, p, e, p <= e ? "met" : "missed" }'
done
[[ -f $work/rows/C-zsync-far ]] &&
  awk -v p="$(col C-pieces-far 1)" -v z="$(col C-zsync-far 1)" -v d="$delay_ms" 'BEGIN {
  printf "- round trips, C at %d ms a request: %.2f s by pieces, %.2f s zsync: %s\n", d, p, z, p <= z ? "met" : "missed" }'
peak=$(for v in "${versions[@]}"; do col "${case_of[$v]}-pieces" 3; done | sort -n | tail -1)
echo "- peak memory by pieces: at most $peak MB"

packer_row() {  # label, release folder
  local wall cpu rss
  read -r wall cpu rss <<<"$(time_figures "$2.time")"
  printf '| %s | %.1f | %.1f | %.0f |\n' "$1" "$wall" "$cpu" "$rss"
}
size_line() { grep -o 'archive [0-9]* bytes;.*' "$1.log"; }
echo
echo "| packer, client 1.0 | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
packer_row "pack with tables (default --pieces-from)" "$work/pieces/1.0"
packer_row "pack without tables (--pieces-from $no_tables)" "$work/entries/1.0"
echo
echo "Archive size against plain Deflate (goal: not larger): 1.0 $(size_line "$work/pieces/1.0");" \
  "1.1 $(size_line "$work/pieces/1.1")"
