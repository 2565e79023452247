#!/usr/bin/env bash
# Cost of a connection: memory per idle kept-alive connection, with 10,000 of
# them open (each has had one answer) against our HTTP server (one I/O thread)
# and against nginx (one worker, set up as in production, bench/lib.sh). The
# figure is the growth of the server's resident size divided by the number of
# connections; the kernel's own socket memory is the same for both and not
# counted.
#
#   bench/conn/run.sh [connections]
#
# Raises the open-file limit of the servers and the client (to at least
# connections + 1,000); builds build-bench-http/ (Release; QUORLIN_BENCH_BUILD
# names another folder).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/conn
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-http}
COUNT=${1:-10000}
SERVER_CPU=1
CLIENT_CPU=0

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" http_bench_server

NEEDED=$((COUNT + 1000))
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$NEEDED" ]; then
  ulimit -Hn "$NEEDED" 2>/dev/null || {
    echo "the open-file limit is $(ulimit -Hn) and cannot be raised to $NEEDED" >&2
    exit 1
  }
fi
ulimit -Sn "$(ulimit -Hn)"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# idle_cost PORT PID: opens COUNT idle connections to the server PID and
# prints its growth in resident size per connection, in bytes.
idle_cost() {
  local port=$1 pid=$2 before after
  curl -s -o /dev/null "http://127.0.0.1:$port/"
  sleep 1
  before=$(rss_kib "$pid")
  coproc CLIENTS { taskset -c $CLIENT_CPU python3 "$HERE/idle_clients.py" "$port" "$COUNT"; }
  local ready
  read -r ready _ <&"${CLIENTS[0]}"
  [ "$ready" = ready ] || { echo "the client did not open its connections" >&2; exit 1; }
  sleep 2
  after=$(rss_kib "$pid")
  exec {CLIENTS[1]}>&-  # the client checks that every connection is still open, then ends
  wait "$CLIENTS_PID"
  echo "$before $after" | awk -v n="$COUNT" '{printf "%d %d %.0f\n", $1, $2, ($2 - $1) * 1024 / n}'
}

hello_servers "$BUILD"

echo "$COUNT idle kept-alive connections, $(load_average)"
FORMAT='%-8s %14s %14s %18s\n'
printf "$FORMAT" server "RSS before KiB" "RSS with KiB" "bytes/connection"
read -r before after ours < <(idle_cost "$OUR_PORT" "$OUR_PID")
printf "$FORMAT" quorlin "$before" "$after" "$ours"
read -r before after peer < <(idle_cost "$NGINX_PORT" "$NGINX_PID")
printf "$FORMAT" nginx "$before" "$after" "$peer"
bench_result "memory per idle connection vs nginx, bytes" "$ours" "$peer" "<=" 1.0
