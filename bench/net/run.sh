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

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" net_bench

PORT=$(free_port)
nginx_start "$PORT" 'location / { default_type text/plain; return 200 "Hello, World!"; }'
wait_for "$PORT"
URL=http://127.0.0.1:$PORT/

echo "node $(node --version), $(curl-config --version), nginx $(nginx -v 2>&1 | sed 's/.*\///')"
echo "$(load_average) before"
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
echo "$(load_average) after"
mean() { awk -v s="$1" -v n="$ROUNDS" 'BEGIN {printf "%.2f", s / n}'; }
bench_result "TNet.Get, requests/s vs Node fetch" "$(mean "$OURS")" "$(mean "$NODE")" ">=" 1.5
bench_result "TNet.Get, client CPU us/request vs Node fetch" "$(mean "$OURS_CPU")" \
  "$(mean "$NODE_CPU")" "<=" 1.0
