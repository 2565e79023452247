#!/usr/bin/env bash
# Back-office over HTTP: wrk with a valid token against /worker/getdata (page 1
# of 20 rows) and /main/getmenu of the real server, against an Express peer
# (npm, better-sqlite3) giving the same two answers from the same SQLite file
# after the same token and menu-right checks. The database holds the first
# rows of --init-db and 1,000 workers.
# wrk runs on CPU 0 with 64 kept-alive connections; each server gets CPU 1.
# The servers are measured in turns so that load from elsewhere weighs on
# both alike.
#
#   bench/backoffice/http_run.sh [seconds per round] [rounds]
#
# Builds build-bench-backoffice/ (Release) when its server is missing; installs
# the peer's node_modules from package-lock.json when they are missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/backoffice
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-backoffice}
DURATION=${1:-10}
ROUNDS=${2:-3}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0
SERVER=$BUILD/quorlin

if [ ! -x "$SERVER" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORLIN_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j2 --target quorlin
fi
if [ ! -d "$HERE/express/node_modules" ]; then
  (cd "$HERE/express" && npm ci --no-audit --no-fund >/dev/null)
fi

source "$(dirname "$0")/../lib.sh"

OUR_PORT=$(free_port)
EXPRESS_PORT=$(free_port)
SITE=$WORK/site
cp -r "$ROOT/site" "$SITE"
rm -f "$SITE"/db/*.db
python3 - "$SITE/Resources/config.json" "$OUR_PORT" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
config = json.load(open(path, encoding="utf-8"))
config["Server"]["Port"] = port
config["Server"]["ChildThreadCount"] = 1
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
export QUORLIN_LOG_DIR=$WORK/Log
PASSWORD=bench-$RANDOM-pw
QUORLIN_ADMIN_PASSWORD=$PASSWORD "$SERVER" --init-db --base "$SITE" >/dev/null
DB=$SITE/db/quorlin.db
sqlite3 "$DB" "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000)
  insert into tb_users (username, realname, roleid, sex, phone, idcard, uptime, userstate)
  select 'worker' || i, 'Worker ' || i, 2, 'M', '1380000' || i, 'ID' || i, '2026-01-02 03:04:05', 'sys'
  from n;"
TOKEN_KEY=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['BackOffice']['TokenKey'])" \
  "$SITE/Resources/config.json")

taskset -c $SERVER_CPU "$SERVER" --service --base "$SITE" &
PIDS+=($!)
taskset -c $SERVER_CPU node "$HERE/express/server.js" "$EXPRESS_PORT" "$DB" "$TOKEN_KEY" &
PIDS+=($!)
wait_for "$OUR_PORT"
wait_for "$EXPRESS_PORT"

TOKEN=$(curl -s -X POST --data-urlencode "username=admin" --data-urlencode "pwd=$PASSWORD" \
  "http://127.0.0.1:$OUR_PORT/user/getToken" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
AUTH="Authorization: $TOKEN"
WORKERS="/worker/getdata?page=1&limit=20"
MENU="/main/getmenu"

# Both servers must give the same answers (compared as JSON values).
for path in "$WORKERS" "$MENU"; do
  python3 - "$(curl -s -H "$AUTH" "http://127.0.0.1:$OUR_PORT$path")" \
    "$(curl -s -H "$AUTH" "http://127.0.0.1:$EXPRESS_PORT$path")" "$path" <<'PY'
import json, sys
ours, peer, path = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
if ours != peer:
    sys.exit(f"{path}: the answers differ\nquorlin: {sys.argv[1][:400]}\nexpress: {sys.argv[2][:400]}")
PY
done

# One wrk round; prints "requests/s p50 p99 errors".
measure() { wrk_round "$1" "$AUTH"; }

declare -A TOTAL
run_round() {  # round name url
  local rps p50 p99 errors
  read -r rps p50 p99 errors < <(measure "$3")
  printf '%-6s %-16s %12s %9s %9s %7s\n' "$1" "$2" "$rps" "$p50" "$p99" "$errors"
  TOTAL[$2]=$(python3 -c "print(${TOTAL[$2]:-0} + $rps)")
}

printf '%-6s %-16s %12s %9s %9s %7s\n' round server "requests/s" p50 p99 errors
for round in $(seq "$ROUNDS"); do
  run_round "$round" "workers-quorlin" "http://127.0.0.1:$OUR_PORT$WORKERS"
  run_round "$round" "workers-express" "http://127.0.0.1:$EXPRESS_PORT$WORKERS"
  run_round "$round" "menu-quorlin" "http://127.0.0.1:$OUR_PORT$MENU"
  run_round "$round" "menu-express" "http://127.0.0.1:$EXPRESS_PORT$MENU"
done
python3 - <<PY
t = {"wq": ${TOTAL[workers-quorlin]}, "we": ${TOTAL[workers-express]},
     "mq": ${TOTAL[menu-quorlin]}, "me": ${TOTAL[menu-express]}}
print(f"/worker/getdata / Express: {t['wq'] / t['we']:.2f}x (target 2x)")
print(f"/main/getmenu / Express:   {t['mq'] / t['me']:.2f}x (target 2x)")
PY
