#!/usr/bin/env bash
# Flame graphs of where the server's time goes: the JSON action through the
# dispatch pipeline and the bare request handler answering the same JSON, each
# on one core (CPU 1) under wrk (CPU 0, 64 kept-alive connections), sampled
# with perf (call stacks unwound from the programs' unwind tables). Writes
# json-action.svg and bare-answer.svg.
#
#   bench/flame/run.sh [seconds] [output folder]     (defaults 5 and BUILD/flame)
#
# Builds build-bench-mvc/ (Release; QUORLIN_BENCH_BUILD names another folder).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/flame
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-mvc}
DURATION=${1:-5}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0
SERVER=$BUILD/bench/mvc/mvc_bench_server

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" mvc_bench_server
OUT=${2:-$BUILD/flame}
mkdir -p "$OUT"
SITE=$WORK/site
mkdir -p "$SITE/WebRoot"
cp -r "$ROOT/site/Resources" "$SITE/"
COOKIE="Cookie: __guid_session=0123456789ABCDEF0123456789ABCDEF"

# graph NAME TITLE PATH [server options...]: one server, one sampled run.
graph() {
  local name=$1 title=$2 path=$3 port pid client
  shift 3
  port=$(free_port)
  taskset -c $SERVER_CPU "$SERVER" "$SITE" "$port" 1 "$@" &
  pid=$!
  PIDS+=("$pid")
  wait_for "$port" "$path"
  taskset -c $CLIENT_CPU wrk -t1 -c$CONNECTIONS -d"$((DURATION + 2))s" -H "$COOKIE" \
    "http://127.0.0.1:$port$path" >/dev/null &
  client=$!
  sleep 1
  perf record -q -F 999 -g --call-graph dwarf,16384 -p "$pid" -o "$WORK/$name.data" \
    -- sleep "$DURATION" >/dev/null 2>&1
  wait "$client"
  kill "$pid"
  perf script -i "$WORK/$name.data" 2>/dev/null |
    python3 "$HERE/flame_svg.py" "$title, $(load_average)" >"$OUT/$name.svg"
  echo "$OUT/$name.svg"
}

graph json-action "JSON action through the dispatch pipeline" /bench/json
graph bare-answer "the same JSON from a bare request handler" / --bare
