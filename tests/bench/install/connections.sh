#!/usr/bin/env bash
# The ranged install over several connections, in one run, on the install benchmark's client.zip
# (Info-ZIP Deflate, ~850 MB, ~3000 files) served by Debian's nginx on loopback:
#
# 1. A far server's stand-in: /far/ holds each request to RATE (nginx's limit_rate, 25m by
#    default: about 25 MB/s, so that one connection takes some 35 s for the archive). Our install
#    with 4 connections (install_bench --connections 4) against curl -o + bsdtar -xf (one
#    connection) and against aria2c -x4 -s4 + bsdtar -xf (four connections, then the unpack);
#    our install with 1 connection for reference.
# 2. The same nginx without a cap: our install with 4 connections against curl -o + bsdtar -xf,
#    and with 1 connection for reference.
#
# The steps run in turns, RUNS times (3 by default). Wall seconds, CPU seconds (children
# included) and peak resident MB from /usr/bin/time -v (medians), nginx's CPU seconds meanwhile
# (/proc), the body bytes and requests nginx served (its access log), the load average before
# each step, and for the peers the seconds of their download alone. Every tree our install
# makes is checked against the client with diff -r, and its temporary folder must be left
# empty. Markdown rows on stdout.
#
# Needs aria2c (Debian's aria2) besides what the other install benchmarks need.
#
# Usage: tests/bench/install/connections.sh [WORKDIR]   (default build/bench-data; the client
# and client.zip of tests/bench/install/run.sh are made there when missing). RUNS=N, RATE=25m
# (nginx's limit_rate of /far/), PARTS="far near" (one of the two alone: PARTS=near).
set -euo pipefail
cd "$(dirname "$0")/../../.."
work=$(realpath -m "${1:-build/bench-data}")
runs=${RUNS:-3}
rate=${RATE:-25m}
parts=${PARTS:-far near}  # "far", "near" (loopback without a cap) or both
mkdir -p "$work"

command -v aria2c >/dev/null ||
  { echo "connections.sh needs aria2c: apt-get install aria2" >&2; exit 1; }

source tests/bench/install/common.sh
commit=$(git describe --always --dirty 2>/dev/null || echo "an unknown commit")
prepare_bench_client "$work"
# The run's own copy: a rebuild of build/bench-install meanwhile does not change what is measured.
cp "$bench" "$work/install_bench" && bench=$work/install_bench

# The benchmark's nginx, with one location more: /far/ serves the same files with each request
# held to $rate. nginx waits (bytes sent) / rate after each write of at most sendfile_max_chunk,
# and the last write of a response goes without its wait: with the default 2 MiB a 4 MiB range
# (our segments) arrived at twice the rate; with 128 KiB it takes 0.17 s at 25m, the rate of
# one long request (24–25 MB/s).
start_bench_nginx "$work"
kill "$bench_nginx_pid" && wait "$bench_nginx_pid" 2>/dev/null || true
sed -i "s|    location /whole/|    location /far/ { alias $work/; limit_rate $rate; sendfile_max_chunk 128k; }\n&|" \
  "$ng/nginx.conf"
grep -q "location /far/" "$ng/nginx.conf" || { echo "no /far/ location in $ng/nginx.conf" >&2; exit 1; }
/usr/sbin/nginx -p "$ng" -e "$ng/error.log" -c "$ng/nginx.conf" -g "pid $ng/nginx.pid;" &
bench_nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/far/" && break
  sleep 0.1
done

run_dir=$work/run
mkdir -p "$run_dir" && chmod 700 "$run_dir"
export XDG_RUNTIME_DIR=$run_dir XDG_CACHE_HOME=$run_dir

# nginx's CPU seconds so far (user + system).
server_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$bench_nginx_pid/stat"
}

# One measurement of `command` (after `prepare`, which is not measured): appends "wall cpu
# peak-MB bytes-sent requests load nginx-cpu" to $work/rows/<key>. Load: the 1-minute load
# average just before.
measure() {
  local key=$1 prepare=$2 command=$3
  bash -c "$prepare"
  sync
  : >"$ng/access.log"
  local load server
  load=$(cut -d' ' -f1 /proc/loadavg)
  server=$(server_cpu)
  /usr/bin/time -v -o "$work/time.txt" bash -c "$command" >/dev/null
  server=$(awk -v a="$server" -v b="$(server_cpu)" 'BEGIN { printf "%.2f", b - a }')
  local sent
  sent=$(awk '{ s += $3; n++ } END { print s + 0, n + 0 }' "$ng/access.log")
  echo "$(time_figures "$work/time.txt") $sent $load $server" >>"$work/rows/$key"
}

row() {
  local key=$1 label=$2
  local loads download=—
  loads=$(awk '{ print $6 }' "$work/rows/$key" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "–" hi }')
  [[ -f $work/rows/$key.download ]] && download=$(median "$key.download" 1)
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$(median "$key" 1)" "$(median "$key" 2)" \
    "$(median "$key" 3)" "$download" "$(median "$key" 7)" "$(median "$key" 4)" "$(median "$key" 5)" "$loads"
}

near="http://127.0.0.1:$port/client.zip"
far="http://127.0.0.1:$port/far/client.zip"
out=$work/out
fresh="rm -rf '$out' '$run_dir'/* && mkdir -p '$out'"
rm -rf "$work/rows" && mkdir -p "$work/rows"

# The peers: download ($2, into $run_dir/peer.zip) then bsdtar; the download's own seconds go
# to $work/rows/<key>.download.
peer() {
  local key=$1 download=$2
  measure "$key" "$fresh" \
    "t0=\$(date +%s.%N) && $download && t1=\$(date +%s.%N) && bsdtar -xf '$run_dir/peer.zip' -C '$out' &&
     awk -v a=\$t0 -v b=\$t1 'BEGIN { printf \"%.2f\\n\", b - a }' >>'$work/rows/$key.download'"
}

# Our install with $2 connections from $3; its tree must be the client's, its temporary folder
# empty.
ours() {
  local key=$1 connections=$2 url=$3
  measure "$key" "$fresh" "'$bench' --connections $connections '$url' '$out'"
  [[ -z $(find "$run_dir" -type f) ]] ||
    { echo "$key (run $((i + 1))): the install left files in its temporary folder:" \
        "$(find "$run_dir" -type f | head -5)" >&2; exit 1; }
  diff -r -q -x version.txt "$work/client" "$out" >&2 ||
    { echo "$key (run $((i + 1))): the installed tree differs from the client" >&2; exit 1; }
}

wanted() { [[ " $parts " == *" $1 "* ]]; }
# The cap as one long request meets it: 100 MiB from /far/.
cap=0
! wanted far || cap=$(curl -s -o /dev/null -r 0-104857599 -w '%{speed_download}' "$far")

curl_far="curl -s -o '$run_dir/peer.zip' '$far'"
aria_far="aria2c -q -x4 -s4 --file-allocation=falloc --allow-overwrite=true -d '$run_dir' -o peer.zip '$far'"
curl_near="curl -s -o '$run_dir/peer.zip' '$near'"
for ((i = 0; i < runs; i++)); do
  if wanted far; then
    peer far_curl "$curl_far"
    ours far_ours4 4 "$far"
    peer far_aria "$aria_far"
    ours far_ours1 1 "$far"
  fi
  if wanted near; then
    peer near_curl "$curl_near"
    ours near_ours4 4 "$near"
    ours near_ours1 1 "$near"
  fi
done
rm -rf "$out" "$run_dir"/*

echo "client.zip: $(stat -c %s "$work/client.zip") bytes, $(find "$work/client" -type f | wc -l) files;" \
  "medians of $runs interleaved runs; $(nproc) cores; install_bench built at $commit"
header() {
  echo "| install of client.zip | wall s | CPU s | peak MB | download alone s | nginx CPU s | bytes sent | requests | load average (1 min) |"
  echo "|---|---|---|---|---|---|---|---|---|"
}
ratio() { awk -v a="$(median "$1" 1)" -v b="$(median "$2" 1)" 'BEGIN { printf "%.2f", a / b }'; }
goal() { awk -v r="$1" 'BEGIN { print (r <= 0.35) ? "met" : "missed" }'; }
if wanted far; then
  echo
  echo "From /far/, each request held to limit_rate $rate (one request of 100 MiB: $(awk -v s="$cap" 'BEGIN { printf "%.1f", s / 1e6 }') MB/s):"
  header
  row far_curl "curl -o + bsdtar -xf (1 connection)"
  row far_aria "aria2c -x4 -s4 + bsdtar -xf (4 connections)"
  row far_ours4 "**ours, 4 connections**"
  row far_ours1 "ours, 1 connection"
fi
if wanted near; then
  echo
  echo "From nginx without a cap (loopback):"
  header
  row near_curl "curl -o + bsdtar -xf"
  row near_ours4 "**ours, 4 connections**"
  row near_ours1 "ours, 1 connection"
fi
echo
if wanted far; then
  r=$(ratio far_ours4 far_curl)
  echo "far: ours 4 / (curl + bsdtar) $r (goal ≤ 0.35: $(goal "$r")); ours 4 / (aria2c + bsdtar)" \
    "$(ratio far_ours4 far_aria); ours 1 / (curl + bsdtar) $(ratio far_ours1 far_curl);" \
    "ours 4 / ours 1 $(ratio far_ours4 far_ours1) (wall time)"
fi
if wanted near; then
  r=$(ratio near_ours4 near_curl)
  echo "loopback: ours 4 / (curl + bsdtar) $r (goal ≤ 0.35: $(goal "$r")); ours 1 / (curl + bsdtar)" \
    "$(ratio near_ours1 near_curl); ours 4 / ours 1 $(ratio near_ours4 near_ours1) (wall time)"
fi
