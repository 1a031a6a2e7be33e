#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for a bounded time (FUZZ_SECONDS,
# 20 by default) from a seed corpus made of the reader's fixture archives, grown in place
# (FUZZ_CORPUS, build/fuzz/corpus by default). A crash, a leak, a sanitizer report or a stall
# fails the run; the input that did it is left in build/fuzz/findings/ and each target's full
# log in build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-20}
work=${FUZZ_CORPUS:-build/fuzz/corpus}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}
# The preset builds UBSan in its recovering mode; without this a report is printed and the run
# goes on as if nothing happened.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
targets=(zip_reader_fuzz deflate64_fuzz zip_decoder_fuzz archive_tail_fuzz arguments_fuzz
  version_file_fuzz range_answer_fuzz)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

if [[ ! -d $work/zip_reader_fuzz || ! -d $work/archive_tail_fuzz ]]; then
  /usr/bin/python3 tests/fuzz/make_corpus.py "$work"
fi
# Hand-written seeds of the targets whose inputs are small texts.
for target in arguments_fuzz version_file_fuzz range_answer_fuzz; do
  mkdir -p "$work/$target"
  cp -n tests/fuzz/seeds/"$target"/* "$work/$target"/
done
mkdir -p build/fuzz/findings build/fuzz/logs
failed=()
for target in "${targets[@]}"; do
  echo "fuzzing $target for ${seconds}s" >&2
  log=build/fuzz/logs/$target.log
  status=0
  build/fuzz/tests/fuzz/"$target" "$work/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    -artifact_prefix=build/fuzz/findings/"$target"- -print_final_stats=1 >"$log" 2>&1 ||
    status=$?
  # The fuzzer's exit status is what counts; of its chatter only the summary is shown.
  grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)" "$log" || true
  if ((status != 0)); then
    tail -n 40 "$log" >&2
    echo "$target failed (exit $status); see $log and build/fuzz/findings/" >&2
    failed+=("$target")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
