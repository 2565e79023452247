#!/usr/bin/env bash
# MVC benchmark, in one run:
#  (a) an action returning a 200-byte JSON text through the dispatch pipeline,
#      against Express (npm) answering the same JSON and against a bare request
#      handler of our HTTP server answering it (the pipeline's upper bound);
#  (b) a 2 KB static CSS file, against nginx serving the same file with the
#      same caching headers;
#  (b') the same JSON action with the metrics and the access log on, against
#      the same server with both off (the site's own settings are overridden);
#  (c) memory: 100,000 requests without a cookie to an action that writes to
#      the session (each makes one) with a session lifetime of one minute; the resident size before, right after,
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

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" mvc_bench_server
if [ ! -d "$HERE/express/node_modules" ]; then
  (cd "$HERE/express" && npm ci --no-audit --no-fund >/dev/null)
fi

# The resource base: the shipped configuration and a 2 KB style sheet.
SITE=$WORK/site
css_site "$SITE"

OUR_PORT=$(free_port)
OBSERVED_PORT=$(free_port)
BARE_PORT=$(free_port)
EXPRESS_PORT=$(free_port)
NGINX_PORT=$(free_port)

taskset -c $SERVER_CPU "$SERVER" "$SITE" "$OUR_PORT" 1 &
OUR_PID=$!
PIDS+=($OUR_PID)
# The access log goes to a folder of the run, not beside the executable.
QUORLIN_LOG_DIR=$WORK/log taskset -c $SERVER_CPU "$SERVER" "$SITE" "$OBSERVED_PORT" 1 --observe &
OBSERVED_PID=$!
PIDS+=($OBSERVED_PID)
taskset -c $SERVER_CPU "$SERVER" "$SITE" "$BARE_PORT" 1 --bare &
BARE_PID=$!
PIDS+=($BARE_PID)
NODE_ENV=production taskset -c $SERVER_CPU node "$HERE/express/server.js" "$EXPRESS_PORT" &
EXPRESS_PID=$!
PIDS+=($EXPRESS_PID)

# nginx as it is run for static files (see bench/lib.sh), with the headers our
# static files carry: Content-Type with its charset, Cache-Control (from
# `expires`), Pragma, Last-Modified and Expires; no ETag or Accept-Ranges.
nginx_start "$NGINX_PORT" "$(nginx_static_root "$SITE/WebRoot")
    location / {
      expires 1d;
      add_header Pragma public;
    }"

wait_for "$OUR_PORT" /bench/json
wait_for "$OBSERVED_PORT" /bench/json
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

if [ "$ROUNDS" -gt 0 ]; then
echo "json action and static file, $(load_average) before"
bench_header
for round in $(seq "$ROUNDS"); do
  bench_round "$round" json-quorlin "http://127.0.0.1:$OUR_PORT/bench/json" "$OUR_PID" -H "$COOKIE"
  bench_round "$round" json-observed "http://127.0.0.1:$OBSERVED_PORT/bench/json" "$OBSERVED_PID" \
    -H "$COOKIE"
  bench_round "$round" json-bare "http://127.0.0.1:$BARE_PORT/" "$BARE_PID" -H "$COOKIE"
  bench_round "$round" json-express "http://127.0.0.1:$EXPRESS_PORT/bench/json" "$EXPRESS_PID" -H "$COOKIE"
  bench_round "$round" css-quorlin "http://127.0.0.1:$OUR_PORT/css/app.css" "$OUR_PID" -H "$COOKIE"
  bench_round "$round" css-nginx "http://127.0.0.1:$NGINX_PORT/css/app.css" "$NGINX_PID" -H "$COOKIE"
done
# One wrk thread waiting for each answer costs about as much per request as
# our server, so above it sets the rate. With 16 requests in each write the
# client costs a fraction of that and every server fills its core: these
# rounds compare what the servers can do.
PIPELINE=$(pipeline_script 16)
echo "the same JSON, 16 requests per write"
for round in $(seq "$ROUNDS"); do
  bench_round "$round" json-quorlin-16 "http://127.0.0.1:$OUR_PORT/bench/json" "$OUR_PID" \
    -H "$COOKIE" -s "$PIPELINE" --timeout 10s
  bench_round "$round" json-express-16 "http://127.0.0.1:$EXPRESS_PORT/bench/json" \
    "$EXPRESS_PID" -H "$COOKIE" -s "$PIPELINE" --timeout 10s
done
echo "$(load_average) after"
echo "JSON action vs Express, one request at a time per connection (the client sets the rate):" \
  "$(bench_mean rps json-quorlin) / $(bench_mean rps json-express) requests/s," \
  "$(bench_mean cpu json-quorlin) / $(bench_mean cpu json-express) CPU us/request"
bench_result "JSON action, requests/s vs Express (16 per write)" \
  "$(bench_mean rps json-quorlin-16)" "$(bench_mean rps json-express-16)" ">=" 10
bench_result "JSON action, requests/s vs bare handler" "$(bench_mean rps json-quorlin)" \
  "$(bench_mean rps json-bare)" ">=" 0.9
bench_result "JSON action, CPU us/request vs bare handler" "$(bench_mean cpu json-quorlin)" \
  "$(bench_mean cpu json-bare)" "<=" 1.15
bench_result "JSON action with metrics and access log, CPU us/request vs both off" \
  "$(bench_mean cpu json-observed)" "$(bench_mean cpu json-quorlin)" "<=" 1.05
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$OBSERVED_PORT/metrics")" = 200 ]
echo "access log lines written: $(cat "$WORK"/log/Access_*.txt | wc -l)"
bench_result "2 KB static file, requests/s vs nginx" "$(bench_mean rps css-quorlin)" \
  "$(bench_mean rps css-nginx)" ">=" 1.0
bench_result "2 KB static file, CPU us/request vs nginx" "$(bench_mean cpu css-quorlin)" \
  "$(bench_mean cpu css-nginx)" "<=" 1.0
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
# 100,000 answers without a cookie, each making a session.
ANSWERED=$(answers 100000 "http://127.0.0.1:$MEM_PORT/bench/visit" \
  taskset -c $CLIENT_CPU wrk -t1 -c$CONNECTIONS)
PEAK=$(rss)
sleep 80  # one minute of lifetime, one sweep (10 s), a margin
AFTER=$(rss)
echo "memory: start $START KiB, after $ANSWERED new sessions $PEAK KiB, after expiry and sweep $AFTER KiB"
bench_result "memory after 100,000 expired sessions vs start, KiB" "$AFTER" "$START" "<=" 1.10
