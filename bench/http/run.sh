#!/usr/bin/env bash
# HTTP benchmark: wrk against our server and against nginx, both answering the
# same 13 bytes, each pinned to one core (CPU 1) while wrk runs on the other
# (CPU 0); 64 kept-alive connections. The two servers are measured in turns
# (ours, nginx, ours, nginx, ...) so that load from elsewhere weighs on both.
#
#   bench/http/run.sh [seconds per round] [rounds]
#
# Builds build-bench-http/ (Release) when its server is missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$ROOT/build-bench-http
DURATION=${1:-10}
ROUNDS=${2:-3}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0

if [ ! -x "$BUILD/bench/http/http_bench_server" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j2 --target http_bench_server
fi

source "$(dirname "$0")/../lib.sh"

OUR_PORT=$(free_port)
NGINX_PORT=$(free_port)

taskset -c $SERVER_CPU "$BUILD/bench/http/http_bench_server" "$OUR_PORT" 1 &
OUR_PID=$!
PIDS+=($OUR_PID)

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
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / { default_type text/plain; return 200 "Hello, World!"; }
  }
}
CONF
taskset -c $SERVER_CPU nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
PIDS+=($NGINX_PID)

wait_for "$OUR_PORT"
wait_for "$NGINX_PORT"
[ "$(curl -s "http://127.0.0.1:$OUR_PORT/")" = "Hello, World!" ]
[ "$(curl -s "http://127.0.0.1:$NGINX_PORT/")" = "Hello, World!" ]

# CPU time (user + system, in clock ticks) a process has used so far.
cpu_ticks() {
  awk '{print $14 + $15}' "/proc/$1/stat"
}

# One wrk round against port $1 served by process $2; prints
# "requests/s p50 p90 p99 errors cpu-microseconds-per-request". The CPU time per
# request is what the server itself spent, so it is less shaken by other load
# on the machine than the rate is.
measure() {
  local out before after
  before=$(cpu_ticks "$2")
  out=$(taskset -c $CLIENT_CPU wrk -t1 -c$CONNECTIONS -d"${DURATION}s" --latency "http://127.0.0.1:$1/")
  after=$(cpu_ticks "$2")
  local rps p50 p90 p99 errors requests cpu
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p90=$(awk '$1 == "90%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  # "Socket errors: connect 0, read 0, write 0, timeout 0" and "Non-2xx or 3xx responses: N"
  errors=$(awk '/Socket errors/ {for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) n += $i}
                /Non-2xx/ {n += $NF} END {print n + 0}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  cpu=$(python3 -c "print(f'{($after - $before) * 1e6 / $(getconf CLK_TCK) / $requests:.1f}')")
  echo "$rps $p50 $p90 $p99 $errors $cpu"
}

FORMAT='%-6s %-7s %12s %9s %9s %9s %7s %10s\n'
printf "$FORMAT" round server "requests/s" p50 p90 p99 errors "cpu us/req"
OURS_RPS=0
NGINX_RPS=0
OURS_CPU=0
NGINX_CPU=0
for round in $(seq "$ROUNDS"); do
  read -r rps p50 p90 p99 errors cpu < <(measure "$OUR_PORT" "$OUR_PID")
  printf "$FORMAT" "$round" quorlin "$rps" "$p50" "$p90" "$p99" "$errors" "$cpu"
  OURS_RPS=$(python3 -c "print($OURS_RPS + $rps)")
  OURS_CPU=$(python3 -c "print($OURS_CPU + $cpu)")
  read -r rps p50 p90 p99 errors cpu < <(measure "$NGINX_PORT" "$NGINX_PID")
  printf "$FORMAT" "$round" nginx "$rps" "$p50" "$p90" "$p99" "$errors" "$cpu"
  NGINX_RPS=$(python3 -c "print($NGINX_RPS + $rps)")
  NGINX_CPU=$(python3 -c "print($NGINX_CPU + $cpu)")
done
python3 -c "print(f'ratio quorlin/nginx, requests per second: {$OURS_RPS / $NGINX_RPS:.2f}x')"
python3 -c "print(f'ratio quorlin/nginx, requests per CPU second: {$NGINX_CPU / $OURS_CPU:.2f}x')"
