#!/usr/bin/env bash
# Back-office on PostgreSQL through a database restart: wrk (64 kept-alive
# connections, a valid token) against /worker/getdata?page=1&limit=20 for the
# whole run, once without a restart and once with `pg_ctl restart -m fast` in
# its middle. An answer counts as failed unless it is status 200 holding
# "code":0 (a failed sign-in redirects, a failed read answers 500). The
# database holds the rows of --init-db and 1,000 more workers; PostgreSQL is
# the test server of scripts/test-services.sh.
#
#   bench/backoffice/restart_run.sh [seconds per run] [rounds]
#
# The two runs alternate, so that load from elsewhere weighs on both alike.
#
# Builds build-bench-backoffice/ (Release) when its server is missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-backoffice}
DURATION=${1:-20}
ROUNDS=${2:-3}
CONNECTIONS=64
SERVER=$BUILD/quorlin

if [ ! -x "$SERVER" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORLIN_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j2 --target quorlin
fi

source "$ROOT/bench/lib.sh"
# After bench/lib.sh: its wait_for and free_port give way to the services' own.
source "$ROOT/scripts/test-services.sh"
TEST_SERVICES=(postgresql)
start_test_services
trap 'stop_test_services; bench_cleanup' EXIT

PORT=$(free_port)
SITE=$WORK/site
cp -r "$ROOT/site" "$SITE"
rm -f "$SITE"/db/*.db
python3 - "$SITE/Resources/config.json" "$PORT" <<'PY'
import json, os, sys
path, port = sys.argv[1], sys.argv[2]
config = json.load(open(path, encoding="utf-8"))
config["Server"]["Port"] = port
env = os.environ
config["DBConfig"] = {"MYDB": {
    "DriverID": "PG", "Server": env["QUORLIN_TEST_PG_HOST"], "Port": env["QUORLIN_TEST_PG_PORT"],
    "Database": env["QUORLIN_TEST_PG_DATABASE"], "User_Name": env["QUORLIN_TEST_PG_USER"],
    "Password": env["QUORLIN_TEST_PG_PASSWORD"]}}
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
export QUORLIN_LOG_DIR=$WORK/Log
PASSWORD=bench-$RANDOM-pw
QUORLIN_ADMIN_PASSWORD=$PASSWORD "$SERVER" --init-db --base "$SITE" >/dev/null
PGPASSWORD=$QUORLIN_TEST_PG_PASSWORD psql -q -h "$QUORLIN_TEST_PG_HOST" -p "$QUORLIN_TEST_PG_PORT" \
  -U "$QUORLIN_TEST_PG_USER" -d "$QUORLIN_TEST_PG_DATABASE" -v ON_ERROR_STOP=1 -c "
  insert into tb_users (username, realname, roleid, sex, phone, idcard, uptime, userstate)
  select 'worker' || i, 'Worker ' || i, 2, 'M', '1380000' || i, 'ID' || i, '2026-01-02 03:04:05', 'sys'
  from generate_series(1, 1000) as i;" >/dev/null

"$SERVER" --service --base "$SITE" &
PIDS+=($!)
wait_for curl -s -o /dev/null "http://127.0.0.1:$PORT/"
TOKEN=$(curl -s -X POST --data-urlencode "username=admin" --data-urlencode "pwd=$PASSWORD" \
  "http://127.0.0.1:$PORT/user/getToken" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
URL="http://127.0.0.1:$PORT/worker/getdata?page=1&limit=20"

cat >"$WORK/count.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) failed = 0 end
function response(status, headers, body)
  if status ~= 200 or not string.find(body, '"code":0', 1, true) then failed = failed + 1 end
end
function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do total = total + thread:get("failed") end
  local e = summary.errors
  io.write(string.format("result %d %d %d %d\n", summary.requests, total,
    e.connect + e.read + e.write + e.timeout, latency:percentile(99) / 1000))
end
LUA

# One run; prints "requests failed socket-errors p99-ms" (wrk's socket errors
# include its 2 s timeout: on a loaded machine a few answers come later).
measure() {
  wrk -t1 -c$CONNECTIONS -d"${DURATION}s" -s "$WORK/count.lua" -H "Authorization: $TOKEN" "$URL" |
    awk '$1 == "result" {print $2, $3, $4, $5}'
}

printf '%-6s %-12s %10s %8s %8s %8s\n' round run requests failed errors "p99 ms"
calm_total=0
restart_total=0
for round in $(seq "$ROUNDS"); do
  read -r requests failed errors p99 < <(measure)
  printf '%-6s %-12s %10s %8s %8s %8s\n' "$round" "no restart" "$requests" "$failed" "$errors" "$p99"
  calm_total=$((calm_total + requests))
  (sleep $((DURATION / 2)) && restart_postgresql) &
  RESTARTER=$!
  read -r requests failed errors p99 < <(measure)
  wait $RESTARTER
  printf '%-6s %-12s %10s %8s %8s %8s\n' "$round" "one restart" "$requests" "$failed" "$errors" "$p99"
  restart_total=$((restart_total + requests))
done
bench_result "back-office reads through a database restart, requests" \
  "$restart_total" "$calm_total" ">=" 0.9
grep -h "数据库链接\|SQL执行异常" "$QUORLIN_LOG_DIR"/*.txt || true
