#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for a bounded time (FUZZ_SECONDS,
# 20 by default) from a seed corpus made of the reader's fixture archives, grown in place
# (FUZZ_CORPUS, build/fuzz/corpus by default). A crash, a leak, a sanitizer report or a stall
# fails the run; the input that did it is left in build/fuzz/findings/ and each target's full
# log in build/fuzz/logs/.
# A libFuzzer target is one process with one thread, so FUZZ_JOBS targets (one per core by
# default) run side by side: on an otherwise idle machine each still has a whole core for its
# FUZZ_SECONDS, as many executions as when it ran alone, and the run takes half the time on
# two cores. Each target has a corpus, a log and findings of its own.
#
#   run.sh [build] [run]   the stages, in this order (default: both)
set -euo pipefail
cd "$(dirname "$0")/../.."

stages=("$@")
((${#stages[@]})) || stages=(build run)
build=0 run=0
for stage in "${stages[@]}"; do
  case $stage in
    build) build=1 ;;
    run) run=1 ;;
    *) echo "fuzz: unknown stage $stage (build, run)" >&2; exit 2 ;;
  esac
done

seconds=${FUZZ_SECONDS:-20}
work=${FUZZ_CORPUS:-build/fuzz/corpus}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}
# The preset builds UBSan in its recovering mode; without this a report is printed and the run
# goes on as if nothing happened.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
targets=(zip_reader_fuzz deflate64_fuzz zip_decoder_fuzz archive_tail_fuzz arguments_fuzz
  version_file_fuzz range_answer_fuzz)

if ((build)); then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"
fi
((run)) || exit 0

if [[ ! -d $work/zip_reader_fuzz || ! -d $work/archive_tail_fuzz ]]; then
  /usr/bin/python3 tests/fuzz/make_corpus.py "$work"
fi
# Hand-written seeds of the targets whose inputs are small texts.
for target in arguments_fuzz version_file_fuzz range_answer_fuzz; do
  mkdir -p "$work/$target"
  cp -n tests/fuzz/seeds/"$target"/* "$work/$target"/
done
mkdir -p build/fuzz/findings build/fuzz/logs
fuzz_jobs=${FUZZ_JOBS:-$(nproc)}

fuzz() {  # fuzz TARGET: the fuzzer's exit status, its output in the target's log
  local target=$1
  build/fuzz/tests/fuzz/"$target" "$work/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    -artifact_prefix=build/fuzz/findings/"$target"- -print_final_stats=1 \
    >"build/fuzz/logs/$target.log" 2>&1
}

failed=()
declare -A target_of=()
# Waits for one running target and reports it: of its chatter only the summary is shown, and
# the fuzzer's exit status is what counts.
finish_one() {
  local pid status=0
  wait -n -p pid "${!target_of[@]}" || status=$?
  local target=${target_of[$pid]}
  unset "target_of[$pid]"
  local log=build/fuzz/logs/$target.log
  {
    echo "$target:"
    grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)" "$log" || true
  } >&2
  if ((status != 0)); then
    tail -n 40 "$log" >&2
    echo "$target failed (exit $status); see $log and build/fuzz/findings/" >&2
    failed+=("$target")
  fi
}

for target in "${targets[@]}"; do
  while ((${#target_of[@]} >= fuzz_jobs)); do finish_one; done
  echo "fuzzing $target for ${seconds}s" >&2
  fuzz "$target" &
  target_of[$!]=$target
done
while ((${#target_of[@]} > 0)); do finish_one; done
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
