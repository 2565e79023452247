#!/usr/bin/env bash
# CRUD benchmark: the notes application of the CRUD suite (one CRUD block,
# tests/integration/crud/notes_app.cpp) in the real server, against Express
# with better-sqlite3 (npm) answering the same two routes by hand
# (express/server.js), both reading one SQLite file of 10,000 notes made here
# from a fixed seed:
#   list  /notes/list?search=alpha&page=1: the first page of 20 of the notes
#         whose title or body holds "alpha" (a quarter of them, by title),
#         ordered by id, with their count;
#   one   /notes/one?id=4242: one note by its key;
#   page  /notes/list?page=1: the list without a search (no target: it shows
#         the list's own cost where the count is cheap).
# The script first checks that both servers give the same answers (status and
# JSON value) to these and to a few other and wrong requests.
# wrk runs on CPU 0 with 64 kept-alive connections; each server gets CPU 1
# (ours with one I/O thread, Express as one process with NODE_ENV=production,
# as in the other benchmarks). The servers are measured in turns so that load
# from elsewhere weighs on both alike, one request at a time per connection
# and then, for one row, 16 requests per write (its figure: there the servers,
# not wrk, set the rate).
#
#   bench/crud/run.sh [seconds per round] [rounds]
#
# Builds build-bench-crud/ (Release) when its server is missing; installs the
# peer's node_modules from package-lock.json when they are missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/crud
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-crud}
DURATION=${1:-10}
ROUNDS=${2:-3}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0
SERVER=$BUILD/bench/crud/crud_bench_server
APP=$ROOT/tests/integration/crud/notes_app.cpp
PEER=$HERE/express/server.js

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" crud_bench_server
peer_modules "$HERE/express"

OUR_PORT=$(free_port)
EXPRESS_PORT=$(free_port)
SITE=$WORK/site
bench_site "$SITE" "Server.Port=\"$OUR_PORT\"" Server.ChildThreadCount=1 \
  'DBConfig={"MYDB": {"DriverID": "SQLite", "Database": "db/notes.db"}}'

# 10,000 notes; the words of each title and the length of each body come from
# a linear congruential sequence of SEED, so every run reads the same file.
SEED=20261216
DB=$SITE/db/notes.db
sqlite3 "$DB" "create table notes (id integer primary key autoincrement,
    title varchar(100) not null, body varchar(500));
  with recursive n(i, x) as (select 1, $SEED union all
      select i + 1, (x * 1103515245 + 12345) % 2147483648 from n where i < 10000)
  insert into notes (title, body)
  select 'Note ' || i || ' ' ||
      (case (x / 65536) % 4 when 0 then 'alpha' when 1 then 'beta' when 2 then 'gamma'
       else 'delta' end) || ' ' ||
      (case (x / 16) % 3 when 0 then 'draft' when 1 then 'idea' else 'todo' end),
    substr('Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod ' ||
      'tempor incididunt ut labore et dolore magna aliqua.', 1, 20 + (x / 256) % 100)
  from n;"

export QUORLIN_LOG_DIR=$WORK/Log
taskset -c $SERVER_CPU "$SERVER" --service --base "$SITE" &
OUR_PID=$!
PIDS+=($OUR_PID)
NODE_ENV=production taskset -c $SERVER_CPU node "$PEER" "$EXPRESS_PORT" "$DB" &
EXPRESS_PID=$!
PIDS+=($EXPRESS_PID)
wait_for "$OUR_PORT" /notes/one?id=1
wait_for "$EXPRESS_PORT" /notes/one?id=1

# A returning visitor: our requests carry a session cookie, as a browser's
# would after its first answer (the peer keeps no sessions).
COOKIE="Cookie: __guid_session=0123456789ABCDEF0123456789ABCDEF"
LIST="/notes/list?search=alpha&page=1"
ONE="/notes/one?id=4242"
PAGE="/notes/list?page=1"

# Both servers must give the same answers (status, and the body as a JSON value).
for path in "$LIST" "$ONE" "/notes/list" "/notes/list?search=ALPHA%20&page=7&limit=9" \
  "/notes/list?search=idea&sort=title&dir=desc&page=3" "/notes/list?search=100%25" \
  "/notes/list?page=600" "/notes/list?page=0" "/notes/list?sort=body" "/notes/one?id=10001" \
  "/notes/one?id=x" "/notes/one"; do
  python3 - "$path" "$(curl -s -w '\n%{http_code}' -H "$COOKIE" "http://127.0.0.1:$OUR_PORT$path")" \
    "$(curl -s -w '\n%{http_code}' "http://127.0.0.1:$EXPRESS_PORT$path")" <<'PY'
import json, sys
path, ours, peer = sys.argv[1], sys.argv[2].rsplit("\n", 1), sys.argv[3].rsplit("\n", 1)
if ours[1] != peer[1] or json.loads(ours[0]) != json.loads(peer[0]):
    sys.exit(f"{path}: the answers differ\nquorlin {ours[1]}: {ours[0][:400]}\n"
             f"express {peer[1]}: {peer[0][:400]}")
PY
done

echo "$(load_average) before"
bench_header
for round in $(seq "$ROUNDS"); do
  bench_round "$round" list-quorlin "http://127.0.0.1:$OUR_PORT$LIST" "$OUR_PID" -H "$COOKIE"
  bench_round "$round" list-express "http://127.0.0.1:$EXPRESS_PORT$LIST" "$EXPRESS_PID"
  bench_round "$round" one-quorlin "http://127.0.0.1:$OUR_PORT$ONE" "$OUR_PID" -H "$COOKIE"
  bench_round "$round" one-express "http://127.0.0.1:$EXPRESS_PORT$ONE" "$EXPRESS_PID"
  bench_round "$round" page-quorlin "http://127.0.0.1:$OUR_PORT$PAGE" "$OUR_PID" -H "$COOKIE"
  bench_round "$round" page-express "http://127.0.0.1:$EXPRESS_PORT$PAGE" "$EXPRESS_PID"
done
# One wrk thread waiting for each answer costs about as much per request as
# our one-row answer, so there wrk sets the rate; with 16 requests in each
# write the client costs a fraction of that and both servers fill their core.
# The list needs no such help (each answer costs the server some 100 times what
# it costs wrk), and 16 of them queued on each connection would leave seconds
# of work behind each round.
PIPELINE=$(pipeline_script 16)
echo "one row and the list without a search, 16 requests per write"
for round in $(seq "$ROUNDS"); do
  bench_round "$round" one-quorlin-16 "http://127.0.0.1:$OUR_PORT$ONE" "$OUR_PID" \
    -H "$COOKIE" -s "$PIPELINE" --timeout 10s
  bench_round "$round" one-express-16 "http://127.0.0.1:$EXPRESS_PORT$ONE" "$EXPRESS_PID" \
    -s "$PIPELINE" --timeout 10s
  bench_round "$round" page-quorlin-16 "http://127.0.0.1:$OUR_PORT$PAGE" "$OUR_PID" \
    -H "$COOKIE" -s "$PIPELINE" --timeout 10s
  bench_round "$round" page-express-16 "http://127.0.0.1:$EXPRESS_PORT$PAGE" "$EXPRESS_PID" \
    -s "$PIPELINE" --timeout 10s
done
echo "$(load_average) after"
for route in list one page; do
  echo "$route, one request at a time per connection:" \
    "$(bench_mean rps $route-quorlin) / $(bench_mean rps $route-express) requests/s," \
    "$(bench_mean cpu $route-quorlin) / $(bench_mean cpu $route-express) CPU us/request"
done
echo "page, 16 requests per write:" \
  "$(bench_mean rps page-quorlin-16) / $(bench_mean rps page-express-16) requests/s," \
  "$(bench_mean cpu page-quorlin-16) / $(bench_mean cpu page-express-16) CPU us/request"
# The application's size in both, counted alike: lines that are neither blank
# nor only a // comment.
code_lines() { grep -cv -E '^[[:space:]]*(//.*)?$' "$1"; }
echo "application lines: quorlin $(code_lines "$APP") (${APP#"$ROOT"/}, C++)," \
  "express $(code_lines "$PEER") (${PEER#"$ROOT"/}, JavaScript)"
bench_result "CRUD list (search, page of 20 of 10,000), requests/s vs Express" \
  "$(bench_mean rps list-quorlin)" "$(bench_mean rps list-express)" ">=" 3.0
bench_result "CRUD one row by key, requests/s vs Express" \
  "$(bench_mean rps one-quorlin-16)" "$(bench_mean rps one-express-16)" ">=" 3.0
