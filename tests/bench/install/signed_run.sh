#!/usr/bin/env bash
# The signed release check, measured in one run on the install benchmark's client
# (client.zip: Info-ZIP Deflate, ~1 GB / ~3000 files): the whole install of a release without
# a manifest against the same archive with its signed manifest (every file hashed as it is
# unpacked, the manifest fetched and checked), the two interleaved run by run; then the check of
# "Check files & repair" on the installed client (every file hashed, nothing fetched). Wall
# time, CPU time and peak resident memory, medians of RUNS (5 by default). Markdown rows.
#
# Usage: tests/bench/install/signed_run.sh [WORKDIR]   (default build/bench-data)
set -euo pipefail
cd "$(dirname "$0")/../../.."
root=$PWD
work=$(realpath -m "${1:-build/bench-data}")
runs=${RUNS:-5}
mkdir -p "$work"

cmake -S . -B build/bench-install -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench-install -j "$(nproc)" --target install_bench >/dev/null
bench=$root/build/bench-install/tests/bench/install/install_bench

if [[ ! -d $work/client ]]; then
  /usr/bin/python3 tests/bench/make_client.py "$work/client.tmp" 1
  mv "$work/client.tmp" "$work/client"
fi
if [[ ! -f $work/client.zip ]]; then
  (cd "$work/client" && zip -q -r "$work/client.zip.tmp" .) && mv "$work/client.zip.tmp" "$work/client.zip"
fi
# The signed release: the same archive in its own folder, with its manifest and signature.
packer=(/usr/bin/python3 tools/release_packer/release_packer.py)
mkdir -p "$work/signed"
ln -f "$work/client.zip" "$work/signed/client.zip"
"${packer[@]}" manifest --archive "$work/signed/client.zip" --version bench --key-dir "$work/keys"
key=$("${packer[@]}" key --key-dir "$work/keys")

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work" "$port" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done
run_dir=$work/run
mkdir -p "$run_dir" && chmod 700 "$run_dir"
export XDG_RUNTIME_DIR=$run_dir

# One timed run: "wall cpu rss" on stdout.
timed() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/bench.out"
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = (n == 3) ? t[1]*3600 + t[2]*60 + t[3] : t[1]*60 + t[2] }
    /User time/ { user = $2 } /System time/ { sys = $2 }
    /Maximum resident/ { rss = $2 / 1024 }
    END { printf "%.2f %.2f %.1f\n", wall, user + sys, rss }' "$work/time.txt"
}
median_row() {  # label, then rows on stdin
  sort -n | awk -v label="$1" -v mid=$(((runs + 1) / 2)) \
    'NR == mid { printf "| %s | %s | %s | %s |\n", label, $1, $2, $3 }'
}

unsigned_rows=() signed_rows=() check_rows=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out" && mkdir -p "$work/out" && sync
  unsigned_rows+=("$(timed "$bench" "http://127.0.0.1:$port/client.zip" "$work/out")")
  rm -rf "$work/out" && mkdir -p "$work/out" && sync
  signed_rows+=("$(timed "$bench" --signed "$key" "http://127.0.0.1:$port/signed/client.zip" "$work/out" bench)")
  sync
  check_rows+=("$(timed "$bench" --signed "$key" "http://127.0.0.1:$port/signed/client.zip" "$work/out" bench)")
  grep -q "checked .* files, 0 damaged" "$work/bench.out" || { cat "$work/bench.out" >&2; exit 1; }
done
rm "$work/out/version.txt"
diff -r -q "$work/client" "$work/out" >/dev/null || { echo "unpacked tree differs from the client" >&2; exit 1; }
rm -rf "$work/out"

echo "client.zip: $(stat -c %s "$work/client.zip") bytes, $(find -L "$work/client" -type f | wc -l) files, $(du -sbL "$work/client" | cut -f1) bytes unpacked"
echo "| run | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
printf '%s\n' "${unsigned_rows[@]}" | median_row "install, no manifest"
printf '%s\n' "${signed_rows[@]}" | median_row "install, signed manifest (every file hashed)"
printf '%s\n' "${check_rows[@]}" | median_row "check files of the installed client (hash only, no download)"
