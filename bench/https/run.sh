#!/usr/bin/env bash
# HTTPS benchmark: our server speaking TLS itself (Server.Https) against nginx
# with the same certificate (ECDSA P-256, made here by openssl) and the same
# TLS settings (TLS 1.2 and 1.3, the same TLS 1.2 ciphers and groups, session
# tickets, no session cache, HTTP/1.1 only), both serving
#  - a 2 KB static CSS file, which nginx serves itself,
#  - a 200-byte JSON action, for which nginx does what it does when it stands
#    in front of an application server: it ends TLS and passes the request
#    over kept-alive plain HTTP to our server (the same process, on the same
#    core, as the one measured on its own HTTPS port),
# once over 64 kept-alive connections and once with a new connection, and so a
# new handshake, for every request (Connection: close; wrk resumes each from the
# ticket of the connection before, as a browser would). wrk runs on CPU 0,
# each server on CPU 1 (ours with one I/O thread, nginx with one worker); the
# servers are measured in turns so that load from elsewhere weighs on both.
#
#   bench/https/run.sh [seconds per round] [rounds]
#
# Builds build-bench-https/ (Release; QUORLIN_BENCH_BUILD names another folder).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${QUORLIN_BENCH_BUILD:-$ROOT/build-bench-https}
DURATION=${1:-10}
ROUNDS=${2:-3}
CONNECTIONS=64
SERVER_CPU=1
CLIENT_CPU=0
SERVER=$BUILD/bench/mvc/mvc_bench_server

source "$ROOT/bench/lib.sh"
bench_build "$BUILD" mvc_bench_server

# The certificate: a CA and a server certificate for 127.0.0.1 signed by it.
TLS=$WORK/tls
mkdir -p "$TLS"
(
  cd "$TLS"
  echo "subjectAltName=IP:127.0.0.1,DNS:localhost" >san.cnf
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=bench-ca -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
    -keyout server.key -out server.csr 2>/dev/null
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile san.cnf -out server.crt 2>/dev/null
  cat server.crt ca.pem >chain.pem
)

OUR_PORT=$(free_port)
OUR_TLS_PORT=$(free_port)
NGINX_PORT=$(free_port)
NGINX_TLS_PORT=$(free_port)

# The resource base: the shipped configuration with HTTPS on, and a 2 KB style sheet.
SITE=$WORK/site
css_site "$SITE"
python3 - "$SITE/Resources/config.json" "$OUR_TLS_PORT" "$TLS" <<'PY'
import json, sys
path, port, tls = sys.argv[1:]
config = json.load(open(path, encoding="utf-8-sig"))
config["Server"]["Https"] = {"Enabled": True, "Port": port, "PlainHttp": "serve",
                             "CertificateChainFile": tls + "/chain.pem",
                             "KeyFile": tls + "/server.key"}
# wrk's connections all come from 127.0.0.1, and with a handshake per request
# many closed ones linger a moment.
config["Server"]["MaxConnectionsPerAddress"] = 0
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY

taskset -c $SERVER_CPU "$SERVER" "$SITE" "$OUR_PORT" 1 &
OUR_PID=$!
PIDS+=($OUR_PID)
wait_for "$OUR_PORT" /bench/json
JSON=$(curl -s "http://127.0.0.1:$OUR_PORT/bench/json")

# nginx as bench/lib.sh runs it, plus the same TLS settings, the same headers
# on the style sheet as in bench/mvc/run.sh, and our plain port as its
# upstream, over kept-alive connections.
NGINX_HTTP="upstream quorlin { server 127.0.0.1:$OUR_PORT; keepalive 64; }"
nginx_start "$NGINX_PORT" "listen 127.0.0.1:$NGINX_TLS_PORT ssl;
    ssl_certificate $TLS/chain.pem;
    ssl_certificate_key $TLS/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305;
    ssl_ecdh_curve X25519:prime256v1:secp384r1;
    ssl_prefer_server_ciphers off;
    ssl_session_cache off;
    ssl_session_tickets on;
    ssl_session_timeout 12h;
    $(nginx_static_root "$SITE/WebRoot")
    location = /bench/json {
      proxy_pass http://quorlin;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_set_header Host \$host;
    }
    location / {
      expires 1d;
      add_header Pragma public;
    }"

# wait_for_tls PORT PATH: until an HTTPS answer comes that the test CA vouches for.
wait_for_tls() {
  for _ in $(seq 200); do
    curl -s -o /dev/null --cacert "$TLS/ca.pem" "https://127.0.0.1:$1$2" && return 0
    sleep 0.05
  done
  echo "nothing answers HTTPS on port $1" >&2
  exit 1
}
wait_for_tls "$OUR_TLS_PORT" /bench/json
wait_for_tls "$NGINX_TLS_PORT" /bench/json
for port in "$OUR_TLS_PORT" "$NGINX_TLS_PORT"; do
  [ "$(curl -s --cacert "$TLS/ca.pem" "https://127.0.0.1:$port/bench/json")" = "$JSON" ]
  cmp -s <(curl -s --cacert "$TLS/ca.pem" "https://127.0.0.1:$port/css/app.css") \
    "$SITE/WebRoot/css/app.css"
done

COOKIE="Cookie: __guid_session=0123456789ABCDEF0123456789ABCDEF"
OURS=https://127.0.0.1:$OUR_TLS_PORT
PEER=https://127.0.0.1:$NGINX_TLS_PORT

echo "kept-alive connections, $(load_average) before"
bench_header
for round in $(seq "$ROUNDS"); do
  bench_round "$round" css-quorlin "$OURS/css/app.css" "$OUR_PID" -H "$COOKIE"
  bench_round "$round" css-nginx "$PEER/css/app.css" "$NGINX_PID" -H "$COOKIE"
  bench_round "$round" json-quorlin "$OURS/bench/json" "$OUR_PID" -H "$COOKIE"
  bench_round "$round" json-nginx "$PEER/bench/json" "$NGINX_PID" -H "$COOKIE"
done
echo "a new connection and handshake per request"
for round in $(seq "$ROUNDS"); do
  bench_round "$round" css-quorlin-new "$OURS/css/app.css" "$OUR_PID" -H "$COOKIE" \
    -H "Connection: close"
  bench_round "$round" css-nginx-new "$PEER/css/app.css" "$NGINX_PID" -H "$COOKIE" \
    -H "Connection: close"
  bench_round "$round" json-quorlin-new "$OURS/bench/json" "$OUR_PID" -H "$COOKIE" \
    -H "Connection: close"
  bench_round "$round" json-nginx-new "$PEER/bench/json" "$NGINX_PID" -H "$COOKIE" \
    -H "Connection: close"
done
echo "$(load_average) after"
bench_result "HTTPS 2 KB static file, requests/s vs nginx" "$(bench_mean rps css-quorlin)" \
  "$(bench_mean rps css-nginx)" ">=" 1.0
bench_result "HTTPS JSON action, requests/s vs nginx" "$(bench_mean rps json-quorlin)" \
  "$(bench_mean rps json-nginx)" ">=" 1.0
bench_result "HTTPS 2 KB static file, new handshake per request, requests/s vs nginx" \
  "$(bench_mean rps css-quorlin-new)" "$(bench_mean rps css-nginx-new)" ">=" 1.0
bench_result "HTTPS JSON action, new handshake per request, requests/s vs nginx" \
  "$(bench_mean rps json-quorlin-new)" "$(bench_mean rps json-nginx-new)" ">=" 1.0
echo "CPU us/request, kept alive: css $(bench_mean cpu css-quorlin) / $(bench_mean cpu css-nginx)," \
  "json $(bench_mean cpu json-quorlin) / $(bench_mean cpu json-nginx);" \
  "new handshake: css $(bench_mean cpu css-quorlin-new) / $(bench_mean cpu css-nginx-new)," \
  "json $(bench_mean cpu json-quorlin-new) / $(bench_mean cpu json-nginx-new)"
