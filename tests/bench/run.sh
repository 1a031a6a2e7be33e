#!/usr/bin/env bash
# Unpacking benchmark: a seeded ~1 GB client of ~3000 files, packed by Info-ZIP zip -r
# (Deflate, level 6), unpacked in one run by our reader (the install's loop; built with ISA-L
# and with zlib), unzip -q and bsdtar -xf; wall time, CPU time and peak memory from
# /usr/bin/time -v, median of RUNS (3 by default). Then the decoders alone: the same client
# packed by 7-Zip as Deflate and as Deflate64, decoded into memory by our reader. Results go
# to stdout as Markdown rows.
#
# Usage: tests/bench/run.sh [WORKDIR]   (default build/bench-data; needs ~5 GB free)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(realpath -m "${1:-build/bench-data}")
runs=${RUNS:-3}
mkdir -p "$work"

# The reader twice: with ISA-L's Deflate and CRC-32 (the Linux build's) and with zlib's (the
# Windows build's).
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNOVEK_ISAL=ON >/dev/null
cmake --build build/bench --target unpack_bench >/dev/null
cmake -S . -B build/bench-zlib -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNOVEK_ISAL=OFF >/dev/null
cmake --build build/bench-zlib --target unpack_bench >/dev/null
bench=$root/build/bench/tests/bench/unpack_bench
bench_zlib=$root/build/bench-zlib/tests/bench/unpack_bench

if [[ ! -d $work/client ]]; then
  /usr/bin/python3 tests/bench/make_client.py "$work/client.tmp" 1
  mv "$work/client.tmp" "$work/client"
fi
if [[ ! -f $work/client.zip ]]; then
  (cd "$work/client" && zip -q -r "$work/client.zip.tmp" .) && mv "$work/client.zip.tmp" "$work/client.zip"
fi
for method in Deflate Deflate64; do
  if [[ ! -f $work/client-7z-$method.zip ]]; then
    (cd "$work/client" && 7zz a -tzip -mm=$method -mmt=2 "$work/tmp-$method.zip" . >/dev/null)
    mv "$work/tmp-$method.zip" "$work/client-7z-$method.zip"
  fi
done

echo "client: $(find "$work/client" -type f | wc -l) files, $(du -sb "$work/client" | cut -f1) bytes;" \
  "client.zip $(stat -c %s "$work/client.zip") bytes"

# Runs a command RUNS times (output folder emptied before each) and prints the medians of
# wall seconds, CPU seconds and peak resident MB.
measure() {
  local label=$1
  shift
  local rows=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    sync
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
    rows+=("$(awk -F': ' '
      /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = (n == 3) ? t[1]*3600 + t[2]*60 + t[3] : t[1]*60 + t[2] }
      /User time/ { user = $2 } /System time/ { sys = $2 }
      /Maximum resident/ { rss = $2 / 1024 }
      END { printf "%.2f %.2f %.1f\n", wall, user + sys, rss }' "$work/time.txt")")
  done
  printf '%s\n' "${rows[@]}" | sort -n | awk -v label="$label" -v mid=$(((runs + 1) / 2)) \
    'NR == mid { printf "| %s | %s | %s | %s |\n", label, $1, $2, $3 }'
}

echo "| unpack of client.zip | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
measure "our reader, ISA-L (unpack_bench unpack)" "$bench" unpack "$work/client.zip" "$work/out"
measure "our reader, zlib (unpack_bench unpack)" "$bench_zlib" unpack "$work/client.zip" "$work/out"
measure "unzip -q" unzip -q "$work/client.zip" -d "$work/out"
measure "bsdtar -xf" bsdtar -xf "$work/client.zip" -C "$work/out"
rm -rf "$work/out"

echo
echo "| decode only (7-Zip archives of the same client) | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
measure "Deflate (ISA-L)" "$bench" decode "$work/client-7z-Deflate.zip"
measure "Deflate (zlib)" "$bench_zlib" decode "$work/client-7z-Deflate.zip"
measure "Deflate64 (ours)" "$bench" decode "$work/client-7z-Deflate64.zip"

# Peak memory against archive size: the same client cut to every fourth and every second file
# (Info-ZIP, Deflate), unpacked by our reader. Flat means the same peak for all three.
for part in 4 2; do
  if [[ ! -f $work/client-1of$part.zip ]]; then
    (cd "$work/client" && find . -type f | sort | awk -v n=$part 'NR % n == 0' |
      zip -q "$work/tmp-1of$part.zip" -@) && mv "$work/tmp-1of$part.zip" "$work/client-1of$part.zip"
  fi
done
echo
echo "| our reader (ISA-L), peak memory as the archive grows | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
for archive in client-1of4.zip client-1of2.zip client.zip; do
  measure "$archive, $(stat -c %s "$work/$archive") bytes" "$bench" unpack "$work/$archive" "$work/out"
done
rm -rf "$work/out"
