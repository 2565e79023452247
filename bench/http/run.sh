#!/usr/bin/env bash
# HTTP benchmark: wrk against our server and against nginx, both answering the
# same 13 bytes, each pinned to one core (CPU 1) while wrk runs on the other
# (CPU 0); 64 kept-alive connections. The two servers are measured in turns
# (ours, nginx, ours, nginx, ...) so that load from elsewhere weighs on both.
# Each round prints the rate, p50, p99, errors and the server's CPU time per
# request.
#
#   bench/http/run.sh [seconds per round] [rounds]
#
# Builds build-bench-http/ (Release; QUORLIN_BENCH_BUILD names another folder).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-http}
DURATION=${1:-10}
ROUNDS=${2:-3}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" http_bench_server

hello_servers "$BUILD"

echo "bare answer, $(load_average) before"
bench_header
for round in $(seq "$ROUNDS"); do
  bench_round "$round" quorlin "http://127.0.0.1:$OUR_PORT/" "$OUR_PID"
  bench_round "$round" nginx "http://127.0.0.1:$NGINX_PORT/" "$NGINX_PID"
done
echo "$(load_average) after"
bench_result "bare answer, requests/s vs nginx" "$(bench_mean rps quorlin)" \
  "$(bench_mean rps nginx)" ">=" 1.0
bench_result "bare answer, CPU us/request vs nginx" "$(bench_mean cpu quorlin)" \
  "$(bench_mean cpu nginx)" "<=" 1.0
