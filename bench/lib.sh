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

# "load average 1.23 1.10 0.98" from /proc/loadavg, printed beside every figure.
load_average() {
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# CPU time (user + system, in clock ticks) a process has used so far.
cpu_ticks() {
  awk '{print $14 + $15}' "/proc/$1/stat"
}

# wrk_round URL PID [wrk options...]: one wrk run (CPU $CLIENT_CPU, $CONNECTIONS
# kept-alive connections, $DURATION seconds) against the server process PID;
# prints "requests/s p50 p99 errors cpu-us-per-request". The CPU time per
# request is what the server itself spent (user + system from /proc), which is
# steadier than the rate when other load shares the machine.
wrk_round() {
  local url=$1 pid=$2
  shift 2
  local out before after
  before=$(cpu_ticks "$pid")
  out=$(taskset -c "$CLIENT_CPU" wrk -t1 -c"$CONNECTIONS" -d"${DURATION}s" --latency "$@" "$url")
  after=$(cpu_ticks "$pid")
  local rps p50 p99 errors requests
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  # "Socket errors: connect 0, read 0, write 0, timeout 0" and "Non-2xx or 3xx responses: N"
  errors=$(awk '/Socket errors/ {for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) n += $i}
                /Non-2xx/ {n += $NF} END {print n + 0}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  echo "$rps $p50 $p99 $errors $(awk -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" \
    -v n="$requests" 'BEGIN {printf "%.2f", (n > 0 ? t * 1e6 / hz / n : 0)}')"
}

# pipeline_script DEPTH: a wrk script (its path is printed) that sends DEPTH
# requests in each write, so that the client spends a fraction of a server's
# work per request and the servers, not wrk, set the rate. Each request is
# the one wrk would send (method, path, the -H headers).
pipeline_script() {
  local script=$WORK/pipeline-$1.lua
  cat >"$script" <<LUA
init = function(args)
  local requests = {}
  for i = 1, $1 do requests[i] = wrk.format() end
  batch = table.concat(requests)
end
request = function() return batch end
LUA
  echo "$script"
}

# Rounds of several servers in turns, so that load from elsewhere weighs on all
# alike. bench_round ROUND NAME URL PID [wrk options...] prints one line and adds
# the round to the totals that bench_mean reads.
declare -A BENCH_RPS BENCH_CPU BENCH_ROUNDS
BENCH_FORMAT='%-6s %-14s %12s %9s %9s %7s %11s\n'
bench_header() {
  printf "$BENCH_FORMAT" round server "requests/s" p50 p99 errors "cpu us/req"
}
bench_round() {
  local round=$1 name=$2 url=$3 pid=$4
  shift 4
  local rps p50 p99 errors cpu
  read -r rps p50 p99 errors cpu < <(wrk_round "$url" "$pid" "$@")
  printf "$BENCH_FORMAT" "$round" "$name" "$rps" "$p50" "$p99" "$errors" "$cpu"
  BENCH_RPS[$name]=$(awk -v a="${BENCH_RPS[$name]:-0}" -v b="$rps" 'BEGIN {print a + b}')
  BENCH_CPU[$name]=$(awk -v a="${BENCH_CPU[$name]:-0}" -v b="$cpu" 'BEGIN {print a + b}')
  BENCH_ROUNDS[$name]=$((${BENCH_ROUNDS[$name]:-0} + 1))
}
# bench_mean rps|cpu NAME: the mean over the rounds measured.
bench_mean() {
  local sum
  if [ "$1" = rps ]; then sum=${BENCH_RPS[$2]}; else sum=${BENCH_CPU[$2]}; fi
  awk -v s="$sum" -v n="${BENCH_ROUNDS[$2]}" 'BEGIN {printf "%.2f", s / n}'
}

# bench_result FIGURE OURS PEER OP TARGET prints
#   FIGURE: OURS / PEER = RATIOx (target OP TARGETx, met|NOT met)
# the line bench/run-all.sh gathers into its table (bench/bench_result.h
# prints the same from the C++ programs). OP is ">=" for figures where more is
# better, "<=" where less is.
bench_result() {
  awk -v f="$1" -v o="$2" -v p="$3" -v op="$4" -v t="$5" 'BEGIN {
    r = p > 0 ? o / p : 0
    met = (op == ">=") ? (r >= t) : (r <= t)
    printf "%s: %.2f / %.2f = %.2fx (target %s %.2fx, %s)\n", f, o, p, r, op, t, met ? "met" : "NOT met"
  }'
}

# nginx_start PORT LOCATIONS...: nginx with one worker on CPU $SERVER_CPU, set up
# the way it is run in production for static files and small answers: sendfile,
# tcp_nopush, an open-file cache, no access log, a kept-alive connection may
# serve any number of requests and stay idle for five minutes. LOCATIONS are
# the server block's contents; $NGINX_HTTP, when set, is added at the http
# level (an upstream, say). Sets NGINX_PID.
nginx_start() {
  local port=$1
  shift
  mkdir -p "$WORK/nginx/logs"
  cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
worker_rlimit_nofile 20000;
daemon off;
master_process off;
error_log $WORK/nginx/logs/error.log warn;
pid $WORK/nginx/nginx.pid;
events { worker_connections 12000; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  open_file_cache max=1000 inactive=20s;
  open_file_cache_valid 30s;
  open_file_cache_min_uses 1;
  open_file_cache_errors on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  server_tokens off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  types { text/css css; text/html html; application/x-javascript js; }
  ${NGINX_HTTP:-}
  server {
    listen 127.0.0.1:$port;
    $*
  }
}
CONF
  taskset -c "$SERVER_CPU" nginx -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" \
    -c "$WORK/nginx/nginx.conf" &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
}

# hello_servers BUILD: our bare server (BUILD/bench/http/http_bench_server, one
# I/O thread) and nginx, both answering "Hello, World!" as text/plain, on CPU
# $SERVER_CPU. Returns once both answer; sets OUR_PORT, OUR_PID, NGINX_PORT and
# NGINX_PID.
hello_servers() {
  OUR_PORT=$(free_port)
  NGINX_PORT=$(free_port)
  taskset -c "$SERVER_CPU" "$1/bench/http/http_bench_server" "$OUR_PORT" 1 &
  OUR_PID=$!
  PIDS+=("$OUR_PID")
  nginx_start "$NGINX_PORT" 'location / { default_type text/plain; return 200 "Hello, World!"; }'
  wait_for "$OUR_PORT"
  wait_for "$NGINX_PORT"
  [ "$(curl -s "http://127.0.0.1:$OUR_PORT/")" = "Hello, World!" ]
  [ "$(curl -s "http://127.0.0.1:$NGINX_PORT/")" = "Hello, World!" ]
}

# css_site DIR: a resource base in DIR: the shipped Resources/ and a 2 KB style
# sheet, WebRoot/css/app.css.
css_site() {
  mkdir -p "$1/WebRoot/css"
  cp -r "$ROOT/site/Resources" "$1/"
  python3 -c "
rule = 'body { margin: 0; padding: 0; font-family: sans-serif; }\n'
print((rule * 64)[:2047])" >"$1/WebRoot/css/app.css"
}

# nginx directives that serve the web root DIR with the headers our static
# files carry: Content-Type with its charset, Cache-Control (from `expires`),
# Pragma, Last-Modified and Expires; no ETag or Accept-Ranges.
nginx_static_root() {
  echo "root $1;
    charset utf-8;
    charset_types text/css;
    etag off;
    max_ranges 0;"
}

# bench_site DIR [NAME=JSON]...: the shipped site copied to DIR without its
# database files, each config.json member NAME (members joined by dots, as in
# Server.Port) set to the JSON value.
bench_site() {
  local dir=$1
  shift
  cp -r "$ROOT/site" "$dir"
  rm -f "$dir"/db/*.db
  python3 - "$dir/Resources/config.json" "$@" <<'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path, encoding="utf-8"))
for setting in sys.argv[2:]:
    name, value = setting.split("=", 1)
    *parents, last = name.split(".")
    member = config
    for parent in parents:
        member = member[parent]
    member[last] = json.loads(value)
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
}

# peer_modules FOLDER: installs an Express peer's node modules from its
# package-lock.json unless a finished install is there (npm writes
# node_modules/.package-lock.json last). Native modules (better-sqlite3) are
# built from source: their prebuilt binaries and node-gyp's download of the
# Node.js headers come from hosts that may not be reachable, so node-gyp is
# pointed at the headers installed beside `node` (PREFIX/include/node, from
# the nodejs package or Debian's libnode-dev). Building needs python3, make
# and g++ (BENCH_PACKAGES and BUILD_PACKAGES of scripts/lib.sh).
peer_modules() {
  [ -f "$1/node_modules/.package-lock.json" ] && return 0
  local prefix
  prefix=$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")
  (
    cd "$1"
    if [ -f "$prefix/include/node/node.h" ]; then export npm_config_nodedir=$prefix; fi
    npm ci --no-audit --no-fund >/dev/null
  )
}

# bench_build DIR TARGETS...: configures DIR (Release, benchmarks on, tests off)
# when needed and builds the targets; QUORLIN_BENCH_BUILD names one build folder
# for every benchmark (bench/run-all.sh builds once).
bench_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$dir" -j2 --target "$@"
}
