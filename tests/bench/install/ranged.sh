#!/usr/bin/env bash
# The ranged install in one run, on the benchmark client (Info-ZIP Deflate, ~1.2 GB, ~3000
# files) served by Debian's nginx on loopback: a first install through the ranged path, against
# today's whole-archive path (the same nginx with ranges switched off: the probe is answered
# with 200 and the archive is fetched whole) and against curl -o + bsdtar -xf; then the repair
# of one large deleted file and an install into a current client. Wall seconds, CPU seconds and
# peak resident MB from /usr/bin/time -v (median of RUNS, 1 by default), and the body bytes
# nginx sent (its access log). Markdown rows on stdout.
#
# Usage: tests/bench/install/ranged.sh [WORKDIR]   (default build/bench-data; the client.zip of
# tests/bench/install/run.sh is made there when missing)
set -euo pipefail
cd "$(dirname "$0")/../../.."
root=$PWD
work=$(realpath -m "${1:-build/bench-data}")
runs=${RUNS:-1}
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

# nginx with a configuration of this run's own, ended by its id on exit. /whole/ serves the same
# files without ranges.
ng=$work/nginx
rm -rf "$ng" && mkdir -p "$ng/temp"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$ng/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $ng/error.log;
events { worker_connections 64; }
http {
  log_format ranged '\$uri \$status \$body_bytes_sent "\$http_range"';
  access_log $ng/access.log ranged;
  client_body_temp_path $ng/temp/body;
  proxy_temp_path $ng/temp/proxy;
  fastcgi_temp_path $ng/temp/fastcgi;
  uwsgi_temp_path $ng/temp/uwsgi;
  scgi_temp_path $ng/temp/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work;
    location /whole/ { alias $work/; max_ranges 0; }
  }
}
CONF
/usr/sbin/nginx -p "$ng" -e "$ng/error.log" -c "$ng/nginx.conf" -g "pid $ng/nginx.pid;" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

run_dir=$work/run
mkdir -p "$run_dir" && chmod 700 "$run_dir"
export XDG_RUNTIME_DIR=$run_dir XDG_CACHE_HOME=$run_dir

# Runs `prepare` then `command` RUNS times; prints the medians of wall s, CPU s, peak MB and
# the body bytes nginx sent for the command.
measure() {
  local label=$1 prepare=$2 command=$3
  local rows=()
  for ((i = 0; i < runs; i++)); do
    bash -c "$prepare"
    sync
    : >"$ng/access.log"
    /usr/bin/time -v -o "$work/time.txt" bash -c "$command" >/dev/null
    local sent
    sent=$(awk '{ s += $3 } END { print s + 0 }' "$ng/access.log")
    rows+=("$(awk -F': ' -v sent="$sent" '
      /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = (n == 3) ? t[1]*3600 + t[2]*60 + t[3] : t[1]*60 + t[2] }
      /User time/ { user = $2 } /System time/ { sys = $2 }
      /Maximum resident/ { rss = $2 / 1024 }
      END { printf "%.2f %.2f %.1f %d\n", wall, user + sys, rss, sent }' "$work/time.txt")")
  done
  printf '%s\n' "${rows[@]}" | sort -n | awk -v label="$label" -v mid=$(((runs + 1) / 2)) \
    'NR == mid { printf "| %s | %s | %s | %s | %d |\n", label, $1, $2, $3, $4 }'
}

url="http://127.0.0.1:$port/client.zip"
whole="http://127.0.0.1:$port/whole/client.zip"
out=$work/out
fresh="rm -rf '$out' '$run_dir'/* && mkdir -p '$out'"
largest=$(cd "$work/client" && find . -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2-)
echo "client.zip: $(stat -c %s "$work/client.zip") bytes; repaired file: $largest"
echo "| install of client.zip | wall s | CPU s | peak MB | bytes sent |"
echo "|---|---|---|---|---|"
measure "curl -o + bsdtar -xf" "$fresh" \
  "curl -s -o '$run_dir/peer.zip' '$url' && bsdtar -xf '$run_dir/peer.zip' -C '$out'"
measure "first install, whole-archive path (no ranges)" "$fresh" "'$bench' '$whole' '$out'"
measure "first install, ranged path" "$fresh" "'$bench' '$url' '$out'"
rm "$out/version.txt"
diff -r -q "$work/client" "$out" >/dev/null || { echo "ranged tree differs from the client" >&2; exit 1; }
measure "repair of one deleted file, ranged" "rm -f '$out/$largest'" "'$bench' '$url' '$out'"
cmp -s "$work/client/$largest" "$out/$largest" || { echo "repaired file differs" >&2; exit 1; }
measure "install into a current client, ranged" "true" "'$bench' '$url' '$out'"
rm -rf "$out"
