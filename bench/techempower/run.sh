#!/usr/bin/env bash
# TechEmpower-style benchmark on PostgreSQL: the six tests of that suite,
# answered by an ordinary Quorlin application (techempower_app.cpp, in the
# real server) and by Express with the `pg` module's pool (express/server.js),
# both on one PostgreSQL database started here:
#   json       an object serialised per request, 16 requests in each write
#   db         one random row of World (10,000 rows)
#   queries    20 random rows (/world/queries?queries=20)
#   fortunes   the 12 rows of Fortune and one added at request time, sorted by
#              message, escaped into an HTML table
#   updates    20 random rows, each stored with a new random number
#   plaintext  "Hello, World!", 16 requests in each write
# The script first checks that both servers give the same answers. wrk runs on
# CPU 0 with 64 kept-alive connections, each server on CPU 1 (ours with
# $QUORLIN_TE_THREADS I/O threads, 1 unless set, and $QUORLIN_TE_DB_WORKERS
# database workers, 16 unless set, 0 for none; Express as one process with
# NODE_ENV=production); PostgreSQL runs on CPU 0 beside wrk, so that the
# servers' core is their own. The servers are measured in turns. For each test
# it prints requests/s of both, the ratio, the target, and the CPU time per
# request of each server and of PostgreSQL (all its processes) behind it.
#
#   bench/techempower/run.sh [seconds per round] [rounds]
#
# Builds build-bench-techempower/ (Release) when its server is missing;
# installs the peer's node_modules from package-lock.json when they are missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/techempower
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-techempower}
DURATION=${1:-10}
ROUNDS=${2:-3}
THREADS=${QUORLIN_TE_THREADS:-1}
WORKERS=${QUORLIN_TE_DB_WORKERS:-16}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0
SERVER=$BUILD/bench/techempower/techempower_bench_server

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" techempower_bench_server
peer_modules "$HERE/express"
# After bench/lib.sh: its wait_for and free_port give way to the services' own.
source "$ROOT/scripts/test-services.sh"
TEST_SERVICES=(postgresql)
start_test_services
trap 'stop_test_services; bench_cleanup' EXIT

PG_PID=$(head -n 1 "$QUORLIN_TEST_PG_DATA/postmaster.pid")
taskset -a -cp $CLIENT_CPU "$PG_PID" >/dev/null
export PGPASSWORD=$QUORLIN_TEST_PG_PASSWORD
psql -q -h "$QUORLIN_TEST_PG_HOST" -p "$QUORLIN_TEST_PG_PORT" -U "$QUORLIN_TEST_PG_USER" \
  -d "$QUORLIN_TEST_PG_DATABASE" -v ON_ERROR_STOP=1 >/dev/null <<'SQL'
create table world (id integer primary key, randomnumber integer not null default 0);
insert into world (id, randomnumber)
  select i, 1 + floor(random() * 10000)::integer from generate_series(1, 10000) as i;
create table fortune (id integer primary key, message varchar(2048) not null);
insert into fortune (id, message) values
  (1, 'fortune: No such file or directory'),
  (2, 'A computer scientist is someone who fixes things that aren''t broken.'),
  (3, 'After enough decimal places, nobody gives a damn.'),
  (4, 'A bad random number generator: 1, 1, 1, 1, 1, 4.33e+67, 1, 1, 1'),
  (5, 'A computer program does what you tell it to do, not what you want it to do.'),
  (6, 'Emacs is a nice operating system, but I prefer UNIX. — Tom Christaensen'),
  (7, 'Any program that runs right is obsolete.'),
  (8, 'A list is only as strong as its weakest link. — Donald Knuth'),
  (9, 'Feature: A bug with seniority.'),
  (10, 'Computers make very fast, very accurate mistakes.'),
  (11, '<script>alert("This should not be displayed in a browser alert box.");</script>'),
  (12, 'フレームワークのベンチマーク');
analyze world;
analyze fortune;
SQL

OUR_PORT=$(free_port)
EXPRESS_PORT=$(free_port)
SITE=$WORK/site
bench_site "$SITE" "Server.Port=\"$OUR_PORT\"" "Server.ChildThreadCount=$THREADS" \
  "Server.DatabaseWorkers=$WORKERS" \
  "DBConfig={\"MYDB\": {\"DriverID\": \"PG\", \"Server\": \"$QUORLIN_TEST_PG_HOST\",
    \"Port\": \"$QUORLIN_TEST_PG_PORT\", \"Database\": \"$QUORLIN_TEST_PG_DATABASE\",
    \"User_Name\": \"$QUORLIN_TEST_PG_USER\", \"Password\": \"$QUORLIN_TEST_PG_PASSWORD\"}}"
mkdir -p "$SITE/WebRoot/view/world"
cp "$HERE/view/fortunes.html" "$SITE/WebRoot/view/world/"
export QUORLIN_LOG_DIR=$WORK/Log
# The back-office tables, so that the site's migrations are applied.
QUORLIN_ADMIN_PASSWORD=bench-$RANDOM-pw "$SERVER" --init-db --base "$SITE" >/dev/null

taskset -c $SERVER_CPU "$SERVER" --service --base "$SITE" &
OUR_PID=$!
PIDS+=($OUR_PID)
NODE_ENV=production taskset -c $SERVER_CPU node "$HERE/express/server.js" "$EXPRESS_PORT" \
  "$QUORLIN_TEST_PG_HOST" "$QUORLIN_TEST_PG_PORT" "$QUORLIN_TEST_PG_DATABASE" \
  "$QUORLIN_TEST_PG_USER" "$QUORLIN_TEST_PG_PASSWORD" &
EXPRESS_PID=$!
PIDS+=($EXPRESS_PID)
wait_for curl -sf -o /dev/null "http://127.0.0.1:$OUR_PORT/te/json"
wait_for curl -sf -o /dev/null "http://127.0.0.1:$EXPRESS_PORT/te/json"

# Both servers must give the same answers: the same JSON shape (the numbers are
# random) and the same fortunes page (line breaks between tags aside).
for path in /te/json /te/plaintext /world/db "/world/queries?queries=20" "/world/queries?queries=x" \
  "/world/queries?queries=0" "/world/queries?queries=501" "/world/updates?queries=20" /world/fortunes; do
  python3 - "$path" "$(curl -s -w '\n%{http_code} %{content_type}' "http://127.0.0.1:$OUR_PORT$path")" \
    "$(curl -s -w '\n%{http_code} %{content_type}' "http://127.0.0.1:$EXPRESS_PORT$path")" <<'PY'
import json, re, sys
path, ours, peer = sys.argv[1], sys.argv[2].rsplit("\n", 1), sys.argv[3].rsplit("\n", 1)
def shape(body, kind):
    if "json" not in kind:
        return re.sub(r">\s+<", "><", body.strip())  # line breaks between tags aside
    value = json.loads(body)
    rows = value if isinstance(value, list) else [value]
    if "message" in rows[0]:
        return value
    for row in rows:
        assert set(row) == {"id", "randomNumber"}, row
        assert 1 <= row["id"] <= 10000 and 1 <= row["randomNumber"] <= 10000, row
    return len(rows)
status = [ours[1].split(" ")[0], peer[1].split(" ")[0]]
kind = [ours[1].split(" ", 1)[1].split(";")[0], peer[1].split(" ", 1)[1].split(";")[0]]
if status != ["200", "200"] or kind[0] != kind[1] or shape(ours[0], kind[0]) != shape(peer[0], kind[1]):
    sys.exit(f"{path}: the answers differ\nquorlin {ours[1]}: {ours[0][:600]}\n"
             f"express {peer[1]}: {peer[0][:600]}")
PY
done

# CPU time (clock ticks) of PostgreSQL so far: the postmaster and every process
# it started that is still there (the servers' pooled links live throughout).
pg_ticks() {
  local total=0 pid
  for pid in $PG_PID $(pgrep -P "$PG_PID"); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
declare -A PG_CPU
# te_round ROUND NAME URL PID [wrk options...]: bench_round, and PostgreSQL's
# CPU time per request over the same run (its requests: the round's rate
# times its length), added to PG_CPU[NAME].
te_round() {
  local name=$2 before after rps_before
  rps_before=${BENCH_RPS[$name]:-0}
  before=$(pg_ticks)
  bench_round "$@"
  after=$(pg_ticks)
  PG_CPU[$name]=$(awk -v a="${PG_CPU[$name]:-0}" -v t="$((after - before))" \
    -v hz="$(getconf CLK_TCK)" -v rps="$(awk -v x="${BENCH_RPS[$name]}" -v y="$rps_before" \
    'BEGIN {print x - y}')" -v d="$DURATION" 'BEGIN {print a + (rps > 0 ? t * 1e6 / hz / (rps * d) : 0)}')
}
pg_mean() { awk -v s="${PG_CPU[$1]:-0}" -v n="${BENCH_ROUNDS[$1]}" 'BEGIN {printf "%.2f", s / n}'; }

PIPELINE=$(pipeline_script 16)
TESTS=(json db queries fortunes updates plaintext)
declare -A PATHS=([json]=/te/json [db]=/world/db [queries]="/world/queries?queries=20"
  [fortunes]=/world/fortunes [updates]="/world/updates?queries=20" [plaintext]=/te/plaintext)
declare -A TARGETS=([json]=10 [db]=4.5 [queries]=3 [fortunes]=4.5 [updates]=3 [plaintext]=10)
# Plaintext is measured with 16 requests in each write, as that test is
# defined. So is JSON: one wrk thread waiting for each answer costs about as
# much per request as our server does (bench/mvc/run.sh), so there the client,
# not the servers, would set the rate.
options() {
  case $1 in plaintext | json) echo -s "$PIPELINE" --timeout 10s ;; esac
}

echo "$THREADS I/O thread(s), $WORKERS database workers, $(load_average) before"
bench_header
for round in $(seq "$ROUNDS"); do
  for test in "${TESTS[@]}"; do
    # shellcheck disable=SC2046
    te_round "$round" "$test-quorlin" "http://127.0.0.1:$OUR_PORT${PATHS[$test]}" "$OUR_PID" \
      $(options "$test")
    # shellcheck disable=SC2046
    te_round "$round" "$test-express" "http://127.0.0.1:$EXPRESS_PORT${PATHS[$test]}" \
      "$EXPRESS_PID" $(options "$test")
  done
done
echo "$(load_average) after"
printf '%-10s %12s %12s %10s %10s %10s %10s\n' test quorlin/s express/s "our us" "peer us" \
  "pg us/q" "pg us/e"
for test in "${TESTS[@]}"; do
  printf '%-10s %12s %12s %10s %10s %10s %10s\n' "$test" "$(bench_mean rps "$test-quorlin")" \
    "$(bench_mean rps "$test-express")" "$(bench_mean cpu "$test-quorlin")" \
    "$(bench_mean cpu "$test-express")" "$(pg_mean "$test-quorlin")" "$(pg_mean "$test-express")"
done
for test in "${TESTS[@]}"; do
  bench_result "TechEmpower $test, requests/s vs Express" "$(bench_mean rps "$test-quorlin")" \
    "$(bench_mean rps "$test-express")" ">=" "${TARGETS[$test]}"
done
