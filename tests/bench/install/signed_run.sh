#!/usr/bin/env bash
# The signed release check, measured in one run on the install benchmark's client
# (client.zip: Info-ZIP Deflate, ~1 GB / ~3000 files) served by nginx on loopback: the first
# install of a release without a manifest against the same archive with its signed manifest
# (every file hashed as it is unpacked, the manifest fetched and checked), through the
# whole-archive path (nginx without ranges) and through the ranged path, the four interleaved
# run by run; then the check of "Check files & repair" on the installed client (every file
# hashed, nothing fetched). Wall time, CPU time and peak resident memory, medians of RUNS (5 by
# default), and the load average (1 min) before each step. Markdown rows.
#
# Usage: tests/bench/install/signed_run.sh [WORKDIR]   (default build/bench-data)
set -euo pipefail
cd "$(dirname "$0")/../../.."
work=$(realpath -m "${1:-build/bench-data}")
runs=${RUNS:-5}
mkdir -p "$work"

source tests/bench/install/common.sh
prepare_bench_client "$work"
# The signed release: the same archive in its own folder, with its manifest and signature.
packer=(/usr/bin/python3 tools/release_packer/release_packer.py)
mkdir -p "$work/signed"
ln -f "$work/client.zip" "$work/signed/client.zip"
[[ -f $work/keys/publisher.pub ]] || "${packer[@]}" key --new --key-dir "$work/keys" >/dev/null
"${packer[@]}" manifest --archive "$work/signed/client.zip" --version bench --key-dir "$work/keys"
key=$("${packer[@]}" key --key-dir "$work/keys")

start_bench_nginx "$work"
run_dir=$work/run
mkdir -p "$run_dir" && chmod 700 "$run_dir"
export XDG_RUNTIME_DIR=$run_dir XDG_CACHE_HOME=$run_dir

# One timed run: "wall cpu rss load" on stdout.
timed() {
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/bench.out"
  echo "$(time_figures "$work/time.txt") $load"
}
median_row() {  # label, then rows on stdin
  sort -n | awk -v label="$1" -v mid=$(((runs + 1) / 2)) '
    { load[NR] = $4 } NR == mid { row = sprintf("| %s | %s | %s | %s", label, $1, $2, $3) }
    END { lo = hi = load[1]; for (i in load) { if (load[i] < lo) lo = load[i]; if (load[i] > hi) hi = load[i] }
          printf "%s | %s–%s |\n", row, lo, hi }'
}
fresh() { rm -rf "$work/out" "$run_dir"/* && mkdir -p "$work/out" && sync; }

base=http://127.0.0.1:$port
whole_rows=() whole_signed_rows=() ranged_rows=() ranged_signed_rows=() check_rows=()
for ((i = 0; i < runs; i++)); do
  fresh
  whole_rows+=("$(timed "$bench" "$base/whole/client.zip" "$work/out")")
  fresh
  whole_signed_rows+=("$(timed "$bench" --signed "$key" "$base/whole/signed/client.zip" "$work/out" bench)")
  fresh
  ranged_rows+=("$(timed "$bench" "$base/client.zip" "$work/out")")
  fresh
  ranged_signed_rows+=("$(timed "$bench" --signed "$key" "$base/signed/client.zip" "$work/out" bench)")
  sync
  check_rows+=("$(timed "$bench" --signed "$key" "$base/signed/client.zip" "$work/out" bench)")
  grep -q "checked .* files, 0 damaged" "$work/bench.out" || { cat "$work/bench.out" >&2; exit 1; }
done
rm "$work/out/version.txt"
diff -r -q "$work/client" "$work/out" >/dev/null || { echo "unpacked tree differs from the client" >&2; exit 1; }
rm -rf "$work/out"

echo "client.zip: $(stat -c %s "$work/client.zip") bytes, $(find -L "$work/client" -type f | wc -l) files, $(du -sbL "$work/client" | cut -f1) bytes unpacked; medians of $runs"
echo "| run | wall s | CPU s | peak MB | load average (1 min) |"
echo "|---|---|---|---|---|"
printf '%s\n' "${whole_rows[@]}" | median_row "first install, whole-archive path, no manifest"
printf '%s\n' "${whole_signed_rows[@]}" | median_row "first install, whole-archive path, signed manifest (every file hashed)"
printf '%s\n' "${ranged_rows[@]}" | median_row "first install, ranged path, no manifest"
printf '%s\n' "${ranged_signed_rows[@]}" | median_row "first install, ranged path, signed manifest (every file hashed)"
printf '%s\n' "${check_rows[@]}" | median_row "check files of the installed client (hash only, nothing fetched)"
med() { printf '%s\n' "$@" | sort -n | awk -v mid=$(((runs + 1) / 2)) 'NR == mid { print $1 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.0f %%", (a / b - 1) * 100 }'; }
echo
echo "signed against unsigned (wall): whole-archive path $(ratio "$(med "${whole_signed_rows[@]}")" "$(med "${whole_rows[@]}")")," \
  "ranged path $(ratio "$(med "${ranged_signed_rows[@]}")" "$(med "${ranged_rows[@]}")")"
