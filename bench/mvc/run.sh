#!/usr/bin/env bash
# MVC benchmark, in one run:
#  (a) an action returning a 200-byte JSON text through the dispatch pipeline,
#      against Express (npm) answering the same JSON and against a bare request
#      handler of our HTTP server answering it (the pipeline's upper bound);
#  (b) a 2 KB static CSS file, against nginx serving the same file with the
#      same caching headers;
#  (c) memory: 100,000 requests without a cookie (each makes a session) with a
#      session lifetime of one minute; the resident size before, right after,
#      and once the sessions have expired and been swept.
# wrk runs on CPU 0 with 64 kept-alive connections; every server gets CPU 1
# (ours with one I/O thread, open_debug off). The servers are measured in
# turns so that load from elsewhere weighs on all alike.
#
#   bench/mvc/run.sh [seconds per round] [rounds]     (0 rounds: memory only)
#
# Builds build-bench-mvc/ (Release) when its server is missing; installs the
# Express peer's node_modules from package-lock.json when they are missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/mvc
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-mvc}
DURATION=${1:-10}
ROUNDS=${2:-3}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0
SERVER=$BUILD/bench/mvc/mvc_bench_server

if [ ! -x "$SERVER" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j2 --target mvc_bench_server
fi
if [ ! -d "$HERE/express/node_modules" ]; then
  (cd "$HERE/express" && npm ci --no-audit --no-fund >/dev/null)
fi

source "$(dirname "$0")/../lib.sh"

# The resource base: the shipped configuration and a 2 KB style sheet.
SITE=$WORK/site
mkdir -p "$SITE/WebRoot/css"
cp -r "$ROOT/site/Resources" "$SITE/"
python3 -c "
rule = 'body { margin: 0; padding: 0; font-family: sans-serif; }\n'
print((rule * 64)[:2047])" >"$SITE/WebRoot/css/app.css"

OUR_PORT=$(free_port)
BARE_PORT=$(free_port)
EXPRESS_PORT=$(free_port)
NGINX_PORT=$(free_port)

taskset -c $SERVER_CPU "$SERVER" "$SITE" "$OUR_PORT" 1 &
PIDS+=($!)
taskset -c $SERVER_CPU "$SERVER" "$SITE" "$BARE_PORT" 1 --bare &
PIDS+=($!)
taskset -c $SERVER_CPU node "$HERE/express/server.js" "$EXPRESS_PORT" &
PIDS+=($!)

# nginx with the caching headers our static files carry.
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
  types { text/css css; }
  charset utf-8;
  charset_types text/css;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $SITE/WebRoot;
    location / {
      expires 1d;
      add_header Cache-Control "max-age=31536000";
      add_header Pragma "public";
    }
  }
}
CONF
taskset -c $SERVER_CPU nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
PIDS+=($!)

wait_for "$OUR_PORT" /bench/json
wait_for "$BARE_PORT" /
wait_for "$EXPRESS_PORT" /bench/json
wait_for "$NGINX_PORT" /css/app.css
[ "$(curl -s "http://127.0.0.1:$OUR_PORT/bench/json")" = "$(curl -s "http://127.0.0.1:$EXPRESS_PORT/bench/json")" ]
[ "$(curl -s "http://127.0.0.1:$OUR_PORT/bench/json")" = "$(curl -s "http://127.0.0.1:$BARE_PORT/")" ]
cmp -s <(curl -s "http://127.0.0.1:$OUR_PORT/css/app.css") "$SITE/WebRoot/css/app.css"
cmp -s <(curl -s "http://127.0.0.1:$NGINX_PORT/css/app.css") "$SITE/WebRoot/css/app.css"

# A returning visitor: the action requests carry a session cookie, as a
# browser's would after its first answer.
COOKIE="Cookie: __guid_session=0123456789ABCDEF0123456789ABCDEF"

# One wrk round; prints "requests/s p50 p99 errors".
measure() { wrk_round "$1" "$COOKIE"; }

declare -A TOTAL
run_round() {  # round name url
  local rps p50 p99 errors
  read -r rps p50 p99 errors < <(measure "$3")
  printf '%-6s %-14s %12s %9s %9s %7s\n' "$1" "$2" "$rps" "$p50" "$p99" "$errors"
  TOTAL[$2]=$(python3 -c "print(${TOTAL[$2]:-0} + $rps)")
}

if [ "$ROUNDS" -gt 0 ]; then
printf '%-6s %-14s %12s %9s %9s %7s\n' round server "requests/s" p50 p99 errors
for round in $(seq "$ROUNDS"); do
  run_round "$round" "json-quorlin" "http://127.0.0.1:$OUR_PORT/bench/json"
  run_round "$round" "json-bare" "http://127.0.0.1:$BARE_PORT/"
  run_round "$round" "json-express" "http://127.0.0.1:$EXPRESS_PORT/bench/json"
  run_round "$round" "css-quorlin" "http://127.0.0.1:$OUR_PORT/css/app.css"
  run_round "$round" "css-nginx" "http://127.0.0.1:$NGINX_PORT/css/app.css"
done
python3 - <<PY
t = {"jq": ${TOTAL[json-quorlin]}, "jb": ${TOTAL[json-bare]}, "je": ${TOTAL[json-express]},
     "cq": ${TOTAL[css-quorlin]}, "cn": ${TOTAL[css-nginx]}}
print(f"json action / Express:      {t['jq'] / t['je']:.2f}x (target 5x)")
print(f"json action / bare handler: {t['jq'] / t['jb']:.2f}x (target 0.8x)")
print(f"static css / nginx:         {t['cq'] / t['cn']:.2f}x (target 1.0x)")
PY
fi

# (c) Memory: a server of its own with sessions living one minute.
MEM_PORT=$(free_port)
taskset -c $SERVER_CPU "$SERVER" "$SITE" "$MEM_PORT" 1 --session-minutes 1 &
MEM_PID=$!
PIDS+=($MEM_PID)
wait_for "$MEM_PORT" /bench/json
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$MEM_PID/status"; }
# Warm up with a returning visitor until buffers, threads and the allocator's
# pools have their working size; that is the starting value.
taskset -c $CLIENT_CPU wrk -t1 -c$CONNECTIONS -d10s -H "$COOKIE" "http://127.0.0.1:$MEM_PORT/bench/json" >/dev/null
START=$(rss)
# 100,000 answers without a cookie.
ANSWERED=$(answers 100000 "http://127.0.0.1:$MEM_PORT/bench/json" \
  taskset -c $CLIENT_CPU wrk -t1 -c$CONNECTIONS)
PEAK=$(rss)
sleep 80  # one minute of lifetime, one sweep (10 s), a margin
AFTER=$(rss)
python3 -c "print(f'memory: start {$START} KiB, after {$ANSWERED} new sessions {$PEAK} KiB, after expiry and sweep {$AFTER} KiB ({$AFTER / $START:.2f}x of start, target 1.10x)')"
