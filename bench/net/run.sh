#!/usr/bin/env bash
# Outbound HTTP client benchmark: 10,000 sequential GETs over one kept-alive
# connection to a local nginx answering 13 bytes, by TNet.Get (net_bench) and
# by Node's built-in fetch (fetch_peer.mjs), measured in turns in one run so
# that load from elsewhere weighs on both. nginx runs on CPU 1, the clients on
# CPU 0.
#
#   bench/net/run.sh [rounds] [requests per round]
#
# Installs the build packages (and what configuring bench/ needs), and nginx
# and Node.js when their commands are missing (Debian packages; Node 18 or
# later has fetch built in); builds net_bench in build-bench-net/ (Release).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/net
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-net}
ROUNDS=${1:-5}
REQUESTS=${2:-10000}
SERVER_CPU=1
CLIENT_CPU=0

source "$ROOT/scripts/lib.sh"
# nlohmann-json3-dev: the json benchmark's peer, which configuring bench/ needs.
install_missing "${BUILD_PACKAGES[@]}" nlohmann-json3-dev
command -v nginx >/dev/null || install_missing nginx
command -v node >/dev/null || install_missing nodejs

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" -j2 --target net_bench

source "$ROOT/bench/lib.sh"

PORT=$(free_port)
mkdir -p "$WORK/nginx/logs"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process off;
error_log $WORK/nginx/logs/error.log warn;
pid $WORK/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$PORT;
    location / { default_type text/plain; return 200 "Hello, World!"; }
  }
}
CONF
taskset -c $SERVER_CPU nginx -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" \
  -c "$WORK/nginx/nginx.conf" &
PIDS+=($!)
wait_for "$PORT"
URL=http://127.0.0.1:$PORT/

echo "node $(node --version), $(curl-config --version), nginx $(nginx -v 2>&1 | sed 's/.*\///')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
FORMAT='%-6s %12s %12s %8s %14s %14s %8s\n'
printf "$FORMAT" round "TNet req/s" "fetch req/s" ratio "TNet cpu us" "fetch cpu us" ratio
OURS=0
NODE=0
OURS_CPU=0
NODE_CPU=0
for round in $(seq "$ROUNDS"); do
  read -r ours ours_cpu < <(taskset -c $CLIENT_CPU "$BUILD/bench/net/net_bench" "$URL" "$REQUESTS")
  read -r node node_cpu < <(taskset -c $CLIENT_CPU node "$HERE/fetch_peer.mjs" "$URL" "$REQUESTS")
  printf "$FORMAT" "$round" "$ours" "$node" "$(python3 -c "print(f'{$ours / $node:.2f}x')")" \
    "$ours_cpu" "$node_cpu" "$(python3 -c "print(f'{$node_cpu / $ours_cpu:.2f}x')")"
  OURS=$(python3 -c "print($OURS + $ours)")
  NODE=$(python3 -c "print($NODE + $node)")
  OURS_CPU=$(python3 -c "print($OURS_CPU + $ours_cpu)")
  NODE_CPU=$(python3 -c "print($NODE_CPU + $node_cpu)")
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 -c "print(f'ratio TNet.Get / Node fetch, requests per second: {$OURS / $NODE:.2f}x (target 1.5x)')"
python3 -c "print(f'ratio TNet.Get / Node fetch, requests per CPU second: {$NODE_CPU / $OURS_CPU:.2f}x')"
