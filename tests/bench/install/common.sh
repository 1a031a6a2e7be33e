# Sourced by the install benchmarks, from the project's root.

# Builds install_bench (Release) and sets $bench to it; makes the benchmark client ($1/client,
# seeded, ~1 GB / ~3000 files) and its Info-ZIP archive ($1/client.zip) when they are missing.
prepare_bench_client() {
  local work=$1
  cmake -S . -B build/bench-install -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/bench-install -j "$(nproc)" --target install_bench >/dev/null
  bench=$PWD/build/bench-install/tests/bench/install/install_bench
  if [[ ! -d $work/client ]]; then
    /usr/bin/python3 tests/bench/make_client.py "$work/client.tmp" 1
    mv "$work/client.tmp" "$work/client"
  fi
  if [[ ! -f $work/client.zip ]]; then
    (cd "$work/client" && zip -q -r "$work/client.zip.tmp" .) && mv "$work/client.zip.tmp" "$work/client.zip"
  fi
}

# BASELINE=REV: builds install_bench (Release) from the commit REV, exported with git archive,
# and sets $baseline_bench to it, so that a script can measure the two builds in turns.
prepare_baseline_bench() {
  [[ -n ${BASELINE:-} ]] || return 0
  rm -rf build/bench-baseline-src && mkdir -p build/bench-baseline-src
  git archive "$BASELINE" | tar -x -C build/bench-baseline-src
  cmake -S build/bench-baseline-src -B build/bench-baseline -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/bench-baseline -j "$(nproc)" --target install_bench >/dev/null
  baseline_bench=$PWD/build/bench-baseline/tests/bench/install/install_bench
}

# Debian's nginx on loopback with a configuration of the run's
# own in $1/nginx (no root, no system service), serving $1 with byte ranges and, under /whole/,
# the same files without them (the probe for the tail is answered 200, the archive is fetched
# whole). Sets $port and $ng; logs "$uri $status $body_bytes_sent $http_range $bytes_sent" (the
# last with the headers) to $ng/access.log; ends nginx when the script exits.
start_bench_nginx() {
  local work=$1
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
  log_format ranged '\$uri \$status \$body_bytes_sent "\$http_range" \$bytes_sent';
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
  bench_nginx_pid=$!
  trap 'kill $bench_nginx_pid 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start: $(cat "$ng/error.log")" >&2
  return 1
}

# "wall-seconds cpu-seconds peak-MB" of a run that /usr/bin/time -v described in the file $1.
time_figures() {
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = (n == 3) ? t[1]*3600 + t[2]*60 + t[3] : t[1]*60 + t[2] }
    /User time/ { user = $2 } /System time/ { sys = $2 }
    /Maximum resident/ { rss = $2 / 1024 }
    END { printf "%.2f %.2f %.1f\n", wall, user + sys, rss }' "$1"
}

# The median of column $2 of the rows in $work/rows/$1 ($runs of them).
median() {
  sort -n -k"$2","$2" "$work/rows/$1" | awk -v c="$2" -v mid=$(((runs + 1) / 2)) 'NR == mid { print $c }'
}
