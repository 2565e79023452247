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

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" quorlin
peer_modules "$HERE/express"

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
OUR_PID=$!
PIDS+=($OUR_PID)
taskset -c $SERVER_CPU node "$HERE/express/server.js" "$EXPRESS_PORT" "$DB" "$TOKEN_KEY" &
EXPRESS_PID=$!
PIDS+=($EXPRESS_PID)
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

echo "$(load_average) before"
bench_header
for round in $(seq "$ROUNDS"); do
  bench_round "$round" workers-quorlin "http://127.0.0.1:$OUR_PORT$WORKERS" "$OUR_PID" -H "$AUTH"
  bench_round "$round" workers-express "http://127.0.0.1:$EXPRESS_PORT$WORKERS" "$EXPRESS_PID" -H "$AUTH"
  bench_round "$round" menu-quorlin "http://127.0.0.1:$OUR_PORT$MENU" "$OUR_PID" -H "$AUTH"
  bench_round "$round" menu-express "http://127.0.0.1:$EXPRESS_PORT$MENU" "$EXPRESS_PID" -H "$AUTH"
done
echo "$(load_average) after"
bench_result "/worker/getdata, requests/s vs Express" "$(bench_mean rps workers-quorlin)" \
  "$(bench_mean rps workers-express)" ">=" 3.0
bench_result "/main/getmenu, requests/s vs Express" "$(bench_mean rps menu-quorlin)" \
  "$(bench_mean rps menu-express)" ">=" 3.0
