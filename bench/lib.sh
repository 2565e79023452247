# Shared by the benchmark run scripts: a scratch folder removed at exit with
# every server the script started (append their pids to PIDS), a free port, and
# a wait until a server answers.
# shellcheck shell=bash

WORK=$(mktemp -d)
PIDS=()
bench_cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap bench_cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# answers COUNT URL WRK-COMMAND...: runs the wrk command (with its options, and
# a taskset prefix when wanted) against URL until COUNT answers have come, in
# short runs that each stop at the number still missing (wrk cannot end a run
# early by itself); prints the number of answers.
answers() {
  local count=$1 url=$2 answered=0 out
  shift 2
  while [ "$answered" -lt "$count" ]; do
    cat >"$WORK/stop.lua" <<LUA
local answers = 0
response = function()
  answers = answers + 1
  if answers >= $((count - answered)) then wrk.thread:stop() end
end
LUA
    out=$("$@" -d3s -s "$WORK/stop.lua" "$url")
    answered=$((answered + $(awk '/requests in/ {print $1}' <<<"$out")))
  done
  echo "$answered"
}

# wait_for PORT [PATH]: until an HTTP answer comes from 127.0.0.1:PORT (10 s at most).
wait_for() {
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$1${2:-/}" && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  exit 1
}

# wrk_round URL HEADER: one wrk run of DURATION seconds with CONNECTIONS kept-alive
# connections on CPU CLIENT_CPU, sending HEADER; prints "requests/s p50 p99 errors".
wrk_round() {
  local out
  out=$(taskset -c "$CLIENT_CPU" wrk -t1 -c"$CONNECTIONS" -d"${DURATION}s" --latency -H "$2" "$1")
  local rps p50 p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors/ {for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) n += $i}
                /Non-2xx/ {n += $NF} END {print n + 0}' <<<"$out")
  echo "$rps $p50 $p99 $errors"
}
