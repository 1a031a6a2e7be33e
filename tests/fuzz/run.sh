#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for a bounded time (FUZZ_SECONDS,
# 20 by default) from a seed corpus made of the reader's fixture archives. A crash, a leak,
# a sanitizer report or a stall fails the run; the input that did it is left in
# build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-20}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}
targets=(zip_reader_fuzz deflate64_fuzz zip_decoder_fuzz arguments_fuzz version_file_fuzz)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

work=build/fuzz/corpus
if [[ ! -d $work/zip_reader_fuzz ]]; then
  /usr/bin/python3 tests/fuzz/make_corpus.py "$work"
fi
# Hand-written seeds of the targets whose inputs are small texts.
for target in arguments_fuzz version_file_fuzz; do
  mkdir -p "$work/$target"
  cp -n tests/fuzz/seeds/"$target"/* "$work/$target"/
done
mkdir -p build/fuzz/findings
for target in "${targets[@]}"; do
  echo "fuzzing $target for ${seconds}s" >&2
  build/fuzz/tests/fuzz/"$target" "$work/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    -artifact_prefix=build/fuzz/findings/"$target"- -print_final_stats=1 2>&1 |
    grep -E "^(#[0-9]+[[:space:]]+DONE|==[0-9]+==|SUMMARY|stat::number_of_executed_units)" || true
  # grep hides libFuzzer's chatter; the exit status that counts is the fuzzer's.
  if [[ ${PIPESTATUS[0]} -ne 0 ]]; then
    echo "$target failed; see build/fuzz/findings/" >&2
    exit 1
  fi
done
