#!/usr/bin/env bash
# The HTTP edge under hostile load, on the real server (shipped site, a fresh
# SQLite database from --init-db):
#  (a) memory: the resident size after a warm-up, after 100,000 requests
#      without a cookie to /user/index, and after 5,000 requests each with a
#      distinct junk 60 KB session cookie;
#  (b) SECONDS (60 by default) at 256 connections of wrk mixing a static file,
#      a template page and a JSON answer, while bench/edge/hostile.py sends a
#      few hostile requests a second (long bad paths, a forged log line,
#      smuggling forms, bad UTF-8, view/ spellings, 20,000 fields, TRACE, junk
#      cookies). The well-formed requests must all get 2xx, with no socket
#      error; the log must stay small.
#
#   bench/edge/run.sh [seconds]        (0 seconds: memory only)
#
# Uses $QUORLIN_EDGE_SERVER, else build/quorlin (build it first).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$ROOT/bench/edge
SERVER=${QUORLIN_EDGE_SERVER:-$ROOT/build/quorlin}
SECONDS_OF_LOAD=${1:-60}
[ -x "$SERVER" ] || { echo "no server at $SERVER" >&2; exit 1; }

source "$ROOT/bench/lib.sh"

PORT=$(free_port)
SITE=$WORK/site
cp -r "$ROOT/site" "$SITE"
rm -f "$SITE"/db/*.db
python3 - "$SITE/Resources/config.json" "$PORT" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
config = json.load(open(path, encoding="utf-8"))
config["Server"]["Port"] = port
# wrk's 256 connections and the hostile client all come from 127.0.0.1.
config["Server"]["MaxConnectionsPerAddress"] = 512
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
export QUORLIN_LOG_DIR=$WORK/Log
QUORLIN_ADMIN_PASSWORD=bench-$RANDOM-pw "$SERVER" --init-db --base "$SITE" >/dev/null
"$SERVER" --service --base "$SITE" >"$WORK/output.txt" 2>&1 &
PID=$!
PIDS+=($PID)
wait_for "$PORT" /static/css/quorlin.css
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$PID/status"; }

# (a) memory. The warm-up, with a returning visitor's cookie, gives every I/O
# thread its buffers and the allocator its pools; that is the starting value.
COOKIE="Cookie: __guid_session=0123456789ABCDEF0123456789ABCDEF"
wrk -t1 -c64 -d5s -H "$COOKIE" "http://127.0.0.1:$PORT/static/css/quorlin.css" >/dev/null
wrk -t1 -c64 -d5s -H "$COOKIE" "http://127.0.0.1:$PORT/user/index" >/dev/null
START=$(rss)
ANSWERED=$(answers 100000 "http://127.0.0.1:$PORT/user/index" wrk -t1 -c64)
AFTER_PLAIN=$(rss)
COOKIES=$(python3 "$HERE/hostile.py" cookies "$PORT" 5000)
AFTER_COOKIES=$(rss)
echo "memory: start $START KiB; after $ANSWERED cookie-less requests $AFTER_PLAIN KiB;" \
  "after $COOKIES junk 60 KB cookies $AFTER_COOKIES KiB"

[ "$SECONDS_OF_LOAD" -gt 0 ] || exit 0

# (b) mixed load with hostile requests
cat >"$WORK/mixed.lua" <<'LUA'
local requests = {}
local n = 0
init = function()
  local form = "username=nobody&pwd=x&vcode="
  requests[1] = wrk.format("GET", "/static/css/quorlin.css")
  requests[2] = wrk.format("GET", "/user/userReg")
  requests[3] = wrk.format("POST", "/user/Login",
    {["Content-Type"] = "application/x-www-form-urlencoded"}, form)
end
request = function()
  n = n + 1
  return requests[(n % 3) + 1]
end
LUA
LOG_BEFORE=$(du -sb "$WORK/Log" | cut -f1)
python3 "$HERE/hostile.py" flood "$PORT" "$SECONDS_OF_LOAD" >"$WORK/hostile.txt" &
HOSTILE=$!
out=$(wrk -t2 -c256 -d"${SECONDS_OF_LOAD}s" --latency -s "$WORK/mixed.lua" "http://127.0.0.1:$PORT")
wait $HOSTILE
LOG_AFTER=$(du -sb "$WORK/Log" | cut -f1)
echo "$out" | grep -E "requests in|Requests/sec|Socket errors|Non-2xx|50%|99%" || true
echo "well-formed errors: $(awk '/Socket errors/ {for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) n += $i}
                                /Non-2xx/ {n += $NF} END {print n + 0}' <<<"$out")"
echo "hostile requests, statuses seen:"
cat "$WORK/hostile.txt"
echo "log grew by $((LOG_AFTER - LOG_BEFORE)) bytes during the load"
echo "memory after the load: $(rss) KiB"
