#!/usr/bin/env bash
# End-to-end install benchmark: the launcher's own download_and_install (install_bench, a
# Release build) fetching the client archive from a loopback HTTP server and unpacking it,
# against the same two steps done by peers: curl -o and then unzip -q, bsdtar -xf or 7zz x.
# Three archives of the same seeded ~1 GB / ~3000-file client (the unpacking benchmark's
# generator): Info-ZIP Deflate, 7-Zip Deflate64, and Zstandard (make_zstd_zip.py). Wall time,
# CPU time (user + system, children included) and peak resident memory from /usr/bin/time -v,
# median of RUNS (3 by default). Markdown rows on stdout.
#
# BASELINE=REV also builds install_bench from the commit REV (exported with git archive) and
# measures the two builds in turns, run after run, so that both see the same machine.
#
# Usage: tests/bench/install/run.sh [WORKDIR]   (default build/bench-data; needs ~6 GB free)
set -euo pipefail
cd "$(dirname "$0")/../../.."
work=$(realpath -m "${1:-build/bench-data}")
runs=${RUNS:-3}
mkdir -p "$work"

source tests/bench/install/common.sh
prepare_bench_client "$work"
prepare_baseline_bench

archives=${ARCHIVES:-client.zip client-7z-Deflate64.zip client-zstd.zip}
wanted() { [[ " $archives " == *" $1 "* ]]; }
if wanted client-7z-Deflate64.zip && [[ ! -f $work/client-7z-Deflate64.zip ]]; then
  (cd "$work/client" && 7zz a -tzip -mm=Deflate64 -mmt=2 "$work/tmp-Deflate64.zip" . >/dev/null)
  mv "$work/tmp-Deflate64.zip" "$work/client-7z-Deflate64.zip"
fi
if wanted client-zstd.zip && [[ ! -f $work/client-zstd.zip ]]; then
  /usr/bin/python3 tests/bench/install/make_zstd_zip.py "$work/client" "$work/tmp-zstd.zip" 3
  mv "$work/tmp-zstd.zip" "$work/client-zstd.zip"
fi

# The loopback server, ended by its id on exit.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work" "$port" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

# The user's temporary folder of install_bench and the peers' download land on the same disk.
export XDG_CACHE_HOME=$work/cache
run_dir=$XDG_CACHE_HOME/com.tarnovek.launcher  # named by the application id
mkdir -p "$run_dir" && chmod 700 "$run_dir"

# Runs a command line RUNS times (output folder emptied before each) and prints the medians
# of wall seconds, CPU seconds and peak resident MB as a Markdown row.
measure() {
  local label=$1 command=$2
  local rows=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" "$run_dir/peer.zip" "$run_dir"/tarnovek-client-download.*
    mkdir -p "$work/out"
    sync
    /usr/bin/time -v -o "$work/time.txt" bash -c "$command" >/dev/null
    rows+=("$(time_figures "$work/time.txt")")
  done
  printf '%s\n' "${rows[@]}" | sort -n | awk -v label="$label" -v mid=$(((runs + 1) / 2)) \
    'NR == mid { printf "| %s | %s | %s | %s |\n", label, $1, $2, $3 }'
}

# Like measure, for two command lines run in turns; prints a row for each.
measure_in_turns() {
  local label_a=$1 command_a=$2 label_b=$3 command_b=$4
  local rows_a=() rows_b=()
  for ((i = 0; i < runs; i++)); do
    rows_a+=("$(runs=1 && measure "$label_a" "$command_a")")
    rows_b+=("$(runs=1 && measure "$label_b" "$command_b")")
  done
  median_row "$label_a" "${rows_a[@]}"
  median_row "$label_b" "${rows_b[@]}"
}

# LABEL ROW...: the median of each column of single-run rows "| label | wall | cpu | mb |".
median_row() {
  local label=$1
  shift
  local mid=$((($# + 1) / 2)) cells=()
  for column in 3 4 5; do
    cells+=("$(printf '%s\n' "$@" | awk -F'|' -v c=$column '{ gsub(/ /, "", $c); print $c }' |
      sort -n | sed -n "${mid}p")")
  done
  printf '| %s | %s | %s | %s |\n' "$label" "${cells[@]}"
}

url() { echo "http://127.0.0.1:$port/$1"; }
fetch() { echo "curl -s -o '$run_dir/peer.zip' '$(url "$1")'"; }

# ARCHIVES picks some of the three (all by default); only those are made.
for archive in $archives; do
  echo
  echo "$archive: $(stat -c %s "$work/$archive") bytes"
  echo "| install of $archive | wall s | CPU s | peak MB |"
  echo "|---|---|---|---|"
  if [[ -n ${baseline_bench:-} ]]; then
    measure_in_turns "download_and_install at $BASELINE" "'$baseline_bench' '$(url "$archive")' '$work/out'" \
      "download_and_install (install_bench)" "'$bench' '$(url "$archive")' '$work/out'"
  else
    measure "download_and_install (install_bench)" "'$bench' '$(url "$archive")' '$work/out'"
  fi
  # The last run's result must be the client itself (plus the version file).
  rm "$work/out/version.txt"
  diff -r -q "$work/client" "$work/out" >/dev/null || { echo "unpacked tree differs from the client" >&2; exit 1; }
  # PEERS=0 leaves out the peers (for comparing two builds of the launcher alone).
  [[ ${PEERS:-1} == 0 ]] && continue
  measure "curl -o (download alone)" "$(fetch "$archive")"
  case $archive in
    client.zip)
      measure "curl -o + unzip -q" "$(fetch "$archive") && unzip -q '$run_dir/peer.zip' -d '$work/out'"
      measure "curl -o + bsdtar -xf" "$(fetch "$archive") && bsdtar -xf '$run_dir/peer.zip' -C '$work/out'"
      ;;
    client-7z-Deflate64.zip)
      measure "curl -o + unzip -q" "$(fetch "$archive") && unzip -q '$run_dir/peer.zip' -d '$work/out'"
      ;;
    client-zstd.zip)
      # Neither unzip 6.0 nor bsdtar 3.6 of Debian 12 reads Zstandard entries in a ZIP (bsdtar
      # stops with "Truncated zstd file body"); 7-Zip does.
      ;;
  esac
  measure "curl -o + 7zz x" "$(fetch "$archive") && 7zz x -y '$run_dir/peer.zip' -o'$work/out'"
done
rm -rf "$work/out"
