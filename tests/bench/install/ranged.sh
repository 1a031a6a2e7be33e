#!/usr/bin/env bash
# The ranged install in one run, on the benchmark client (Info-ZIP Deflate, 849 MB, ~3000
# files) served by Debian's nginx on loopback: a first install through the ranged path, against
# today's whole-archive path (the same nginx with ranges switched off: the probe is answered
# with 200 and the archive is fetched whole) and against curl -o + bsdtar -xf; then the repair
# of one deleted file (the game's program, then the largest pak) and an install into a current
# client. The steps run in turns, RUNS times (3 by default). Wall seconds, CPU seconds and peak
# resident MB from /usr/bin/time -v (medians), the body bytes nginx sent (its access log) and
# the load average before each step. Markdown rows on stdout.
#
# BASELINE=REV also builds install_bench from the commit REV and runs its first installs (both
# paths), repairs and current-client install in turns with this build's, one more row each.
#
# Usage: tests/bench/install/ranged.sh [WORKDIR]   (default build/bench-data; the client.zip of
# tests/bench/install/run.sh is made there when missing)
set -euo pipefail
cd "$(dirname "$0")/../../.."
work=$(realpath -m "${1:-build/bench-data}")
runs=${RUNS:-3}
mkdir -p "$work"

source tests/bench/install/common.sh
prepare_bench_client "$work"
prepare_baseline_bench

# nginx with a configuration of this run's own; /whole/ serves the same files without ranges.
start_bench_nginx "$work"

run_dir=$work/run
mkdir -p "$run_dir" && chmod 700 "$run_dir"
export XDG_RUNTIME_DIR=$run_dir XDG_CACHE_HOME=$run_dir

# One measurement of `command` (after `prepare`, which is not measured): appends "wall cpu
# peak-MB bytes-sent load" to $work/rows/<key>. Load: the 1-minute load average just before.
measure() {
  local key=$1 prepare=$2 command=$3
  bash -c "$prepare"
  sync
  : >"$ng/access.log"
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -v -o "$work/time.txt" bash -c "$command" >/dev/null
  local sent
  sent=$(awk '{ s += $3 } END { print s + 0 }' "$ng/access.log")
  echo "$(time_figures "$work/time.txt") $sent $load" >>"$work/rows/$key"
}

row() {
  local key=$1 label=$2
  local loads
  loads=$(awk '{ print $5 }' "$work/rows/$key" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }')
  printf '| %s | %s | %s | %s | %s | %s |\n' "$label" "$(median "$key" 1)" "$(median "$key" 2)" \
    "$(median "$key" 3)" "$(median "$key" 4)" "$loads"
}

url="http://127.0.0.1:$port/client.zip"
whole="http://127.0.0.1:$port/whole/client.zip"
out=$work/out
largest=$(cd "$work/client" && find . -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2-)
program=tarnovek_game.exe
rm -rf "$work/rows" && mkdir -p "$work/rows"

# The launcher's steps with the build `$2`, their keys ending in `$1`.
launcher_steps() {
  local suffix=$1 build=$2
  measure "whole$suffix" "rm -rf '$out' '$run_dir'/* && mkdir -p '$out'" "'$build' '$whole' '$out'"
  measure "ranged$suffix" "rm -rf '$out' '$run_dir'/* && mkdir -p '$out'" "'$build' '$url' '$out'"
  if ((i == 0)); then
    [[ -z $(find "$run_dir" -type f) ]] ||
      { echo "the ranged install left files in the temporary folder" >&2; exit 1; }
    diff -r -q -x version.txt "$work/client" "$out" >/dev/null ||
      { echo "ranged tree differs from the client" >&2; exit 1; }
  fi
  measure "repair_program$suffix" "rm -f '$out/$program'" "'$build' '$url' '$out'"
  cmp -s "$work/client/$program" "$out/$program" || { echo "repaired $program differs" >&2; exit 1; }
  measure "repair_largest$suffix" "rm -f '$out/$largest'" "'$build' '$url' '$out'"
  cmp -s "$work/client/$largest" "$out/$largest" || { echo "repaired $largest differs" >&2; exit 1; }
  measure "current$suffix" "true" "'$build' '$url' '$out'"
}

# The steps in turns, run after run, so that each step meets the same machine.
for ((i = 0; i < runs; i++)); do
  measure peer "rm -rf '$out' '$run_dir'/* && mkdir -p '$out'" \
    "curl -s -o '$run_dir/peer.zip' '$url' && bsdtar -xf '$run_dir/peer.zip' -C '$out'"
  [[ -n ${baseline_bench:-} ]] && launcher_steps _base "$baseline_bench"
  launcher_steps "" "$bench"
done
rm -rf "$out"

echo "client.zip: $(stat -c %s "$work/client.zip") bytes; medians of $runs interleaved runs"
echo "| install of client.zip | wall s | CPU s | peak MB | bytes sent | load average (1 min) |"
echo "|---|---|---|---|---|---|"
row peer "curl -o + bsdtar -xf"
row whole "first install, whole-archive path (server without ranges)"
row ranged "first install, ranged path"
row repair_program "repair of one deleted file ($program, $(stat -c %s "$work/client/$program") bytes)"
row repair_largest "repair of one deleted file ($largest, $(stat -c %s "$work/client/$largest") bytes)"
row current "install into a current client (nothing to fetch)"
if [[ -n ${baseline_bench:-} ]]; then
  echo
  echo "The same steps with install_bench built from $BASELINE, run in turns with the rows above:"
  echo "| install of client.zip at $BASELINE | wall s | CPU s | peak MB | bytes sent | load average (1 min) |"
  echo "|---|---|---|---|---|---|"
  row whole_base "first install, whole-archive path (server without ranges)"
  row ranged_base "first install, ranged path"
  row repair_program_base "repair of one deleted file ($program)"
  row repair_largest_base "repair of one deleted file ($largest)"
  row current_base "install into a current client (nothing to fetch)"
fi
ratio() { awk -v a="$(median "$1" 1)" -v b="$(median "$2" 1)" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "ranged / (curl + bsdtar): $(ratio ranged peer); ranged / whole-archive path: $(ratio ranged whole);" \
  "repair of $program / first install: $(ratio repair_program ranged);" \
  "repair of $largest / first install: $(ratio repair_largest ranged) (wall time)"
