#!/usr/bin/env bash
# Session benchmark: an action that reads and writes one member of the
# visitor's session per request, in memory mode and in Redis mode, against
# Express with express-session and connect-redis (npm) on the same Redis.
# Every request carries the same session cookie, as a returning visitor's
# would. wrk runs on CPU 0 with 64 kept-alive connections; every server gets
# CPU 1 (ours with one I/O thread; Redis shares that CPU), measured in turns so
# that load from elsewhere weighs on all alike.
#
#   bench/session/run.sh [seconds per round] [rounds]
#
# Builds build-bench-session/ (Release) when its server is missing; installs
# the Express peer's node_modules from package-lock.json when they are missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/session
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-session}
DURATION=${1:-10}
ROUNDS=${2:-3}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0
SERVER=$BUILD/bench/session/session_bench_server

if [ ! -x "$SERVER" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j2 --target session_bench_server
fi
if [ ! -d "$HERE/express/node_modules" ]; then
  (cd "$HERE/express" && npm ci --no-audit --no-fund >/dev/null)
fi

source "$(dirname "$0")/../lib.sh"

REDIS_PORT=$(free_port)
mkdir -p "$WORK/redis"
taskset -c $SERVER_CPU redis-server --port "$REDIS_PORT" --bind 127.0.0.1 --save '' \
  --appendonly no --dir "$WORK/redis" --logfile "$WORK/redis/redis.log" &
PIDS+=($!)

# site MODE PORT: a resource base whose config.json runs one I/O thread on
# PORT with sessions in memory or in Redis.
site() {
  local dir=$WORK/$1
  mkdir -p "$dir"
  cp -r "$ROOT/site/Resources" "$dir/"
  python3 - "$dir/Resources/config.json" "$1" "$2" "$REDIS_PORT" <<'PY'
import json, secrets, sys
path, mode, port, redis_port = sys.argv[1:]
config = json.load(open(path))
# Records in Redis are signed with a key derived from the token key.
config["BackOffice"]["TokenKey"] = secrets.token_hex(32)
config["Server"].update({"Port": port, "ChildThreadCount": 1, "Compress": ""})
config["Config"].update({"open_debug": False, "open_log": False})
config["Redis"].update({"SessionToRedis": mode == "redis", "Host": "127.0.0.1",
                        "Port": int(redis_port), "InitSize": 4})
json.dump(config, open(path, "w"))
PY
  echo "$dir"
}

MEMORY_PORT=$(free_port)
REDIS_MODE_PORT=$(free_port)
EXPRESS_PORT=$(free_port)
declare -A PID
taskset -c $SERVER_CPU "$SERVER" "$(site memory "$MEMORY_PORT")" &
PID[memory]=$!
taskset -c $SERVER_CPU "$SERVER" "$(site redis "$REDIS_MODE_PORT")" &
PID[redis]=$!
taskset -c $SERVER_CPU node "$HERE/express/server.js" "$EXPRESS_PORT" "$REDIS_PORT" &
PID[express]=$!
PIDS+=("${PID[@]}")
wait_for "$MEMORY_PORT" /bench/session
wait_for "$REDIS_MODE_PORT" /bench/session
wait_for "$EXPRESS_PORT" /bench/session

# cookie PORT: the session cookie of a first visit, as the header to send back.
cookie() {
  curl -s -D - -o /dev/null "http://127.0.0.1:$1/bench/session" |
    awk 'tolower($1) == "set-cookie:" {sub(/;.*/, "", $2); print "Cookie: " $2; exit}'
}
declare -A PORT=([memory]=$MEMORY_PORT [redis]=$REDIS_MODE_PORT [express]=$EXPRESS_PORT)
declare -A COOKIE
# Each server counts on in the session of its cookie.
for mode in memory redis express; do
  COOKIE[$mode]=$(cookie "${PORT[$mode]}")
  [ "$(curl -s -H "${COOKIE[$mode]}" "http://127.0.0.1:${PORT[$mode]}/bench/session")" = 2 ] ||
    { echo "$mode does not keep its session" >&2; exit 1; }
done


load_average
bench_header
for round in $(seq "$ROUNDS"); do
  for mode in memory redis express; do
    bench_round "$round" $mode "http://127.0.0.1:${PORT[$mode]}/bench/session" "${PID[$mode]}" \
      -H "${COOKIE[$mode]}"
  done
done
bench_result "session in Redis vs Express, requests/s" \
  "$(bench_mean rps redis)" "$(bench_mean rps express)" ">=" 3
bench_result "session in Redis vs in memory, requests/s" \
  "$(bench_mean rps redis)" "$(bench_mean rps memory)" ">=" 0.5
