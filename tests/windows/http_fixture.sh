#!/usr/bin/env bash
# CTest fixture of the Windows install tests: real HTTP servers on the Linux side, reached
# from Wine at 127.0.0.1.
#   http_fixture.sh start STATE ROOT   serves the files under ROOT (the test programs and the
#                                      ZIP archives made at build time), writes STATE/port.txt,
#                                      makes the linked game directories under STATE/links;
#                                      and Debian's nginx over HTTPS (STATE/https, below)
#   http_fixture.sh stop STATE             ends the servers
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
action=$1 state=$2

# nginx over HTTPS only, offering HTTP/2 and HTTP/1.1, with a self-made certificate for
# 127.0.0.1. In STATE/https: port.txt, cert.pem (the root the tests pass to the client),
# root/hello.txt (served at /hello.txt) and access.log, one line a request:
# "<uri> <status> <nginx's connection number> <protocol>" (HTTP/1.1 or HTTP/2.0).
start_https() {
  local dir=$state/https nginx port pid
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$dir/root" "$dir/temp"
  printf 'hello over https\n' >"$dir/root/hello.txt"
  # 127.0.0.1 as a DNS name too: curl's Schannel backend matches the host against the
  # certificate's DNS names only, an IP address entry included.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=DNS:127.0.0.1,IP:127.0.0.1 \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1
  # nginx must be given its port: a free one, again when another program took it meanwhile.
  for _ in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  log_format protocols '\$uri \$status \$connection \$server_protocol';
  access_log $dir/access.log protocols;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $dir/cert.pem;
    ssl_certificate_key $dir/key.pem;
    root $dir/root;
  }
}
CONF
    : >"$dir/access.log"
    "$nginx" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" -g "pid $dir/nginx.pid;" \
      </dev/null >>"$dir/nginx.out" 2>&1 &
    pid=$!
    echo "$pid" >"$state/nginx.pid"
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "$port" >"$dir/port.txt"
        return 0
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  cat "$dir/error.log" "$dir/nginx.out" >&2
  return 1
}

stop_servers() {
  for server in server nginx; do
    if [[ -f $state/$server.pid ]]; then kill "$(cat "$state/$server.pid")" 2>/dev/null || true; fi
  done
  if [[ -f $state/other-fs.txt ]]; then rm -rf "$(cat "$state/other-fs.txt")"; fi
  rm -f "$state/server.pid" "$state/nginx.pid" "$state/port.txt" "$state/other-fs.txt" \
    "$state/https/port.txt"
}

case $action in
start)
  # A start again without a stop (ctest --repeat runs the fixture with each repeat) ends the
  # servers of the one before instead of leaving them running.
  stop_servers
  rm -rf "$state"
  mkdir -p "$state"
  python3 "$root/tests/support/test_server.py" --root "$3" \
    --log "$state/requests.log" </dev/null >"$state/server.out" 2>&1 &
  echo $! >"$state/server.pid"
  for _ in $(seq 200); do
    if grep -q '^PORT ' "$state/server.out"; then break; fi
    sleep 0.05
  done
  sed -n 's/^PORT //p' "$state/server.out" >"$state/port.txt"
  [[ -s $state/port.txt ]] || { cat "$state/server.out" >&2; exit 1; }
  # Game directories with folders linked elsewhere, for the install tests of entry names:
  # Wine makes no junction, but shows a link to a folder as one (a folder that is a reparse
  # point). "other-fs" links to /dev/shm, another file system than the build folder's.
  links=$state/links
  for route in files ranged; do
    mkdir -p "$links/linked/$route/elsewhere/client-data" "$links/linked/$route/game"
    ln -s ../elsewhere/client-data "$links/linked/$route/game/link"
  done
  other=$(mktemp -d /dev/shm/tarnovek-wt-XXXXXX)
  echo "$other" >"$state/other-fs.txt"
  for route in files ranged; do
    mkdir -p "$other/$route" "$links/other-fs/$route"
    ln -s "$other/$route" "$links/other-fs/$route/data"
  done
  mkdir -p "$links/staging/game" "$links/staging/target"
  ln -s ../target "$links/staging/game/.tarnovek-staging"
  start_https
  ;;
stop)
  stop_servers
  ;;
*)
  echo "usage: $0 start|stop STATE [ROOT]" >&2
  exit 2
  ;;
esac
