#!/usr/bin/env bash
# Every benchmark in one command: installs what they need when it is missing
# (scripts/lib.sh BUILD_PACKAGES and BENCH_PACKAGES, Node.js, the Express
# peers' node modules from their lock files, native ones built from source:
# peer_modules in bench/lib.sh), builds once in build-bench/ (Release), runs
# each benchmark in turn and ends with one table of every figure: ours, the
# peer's, the ratio, the target and whether it is met.
#
#   bench/run-all.sh [seconds per round] [rounds]      (defaults 5 and 3)
#
# The output of each benchmark is kept in build-bench/bench-logs/. Exits
# non-zero when a benchmark failed or a target was not met.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DURATION=${1:-5}
ROUNDS=${2:-3}

source "$ROOT/scripts/lib.sh"
install_missing "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" || exit 1
# Debian's Node.js keeps its headers apart (libnode-dev); native peer modules build on them.
command -v node >/dev/null || install_missing nodejs npm libnode-dev || exit 1
source "$ROOT/bench/lib.sh"
for lock in "$ROOT"/bench/*/express/package-lock.json; do
  peer_modules "$(dirname "$lock")" || exit 1
done

export QUORLIN_BENCH_BUILD=$ROOT/build-bench
cmake -S "$ROOT" -B "$QUORLIN_BENCH_BUILD" -G Ninja -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$QUORLIN_BENCH_BUILD" -j2 --target quorlin json_bench template_bench db_bench \
  backoffice_bench fields_bench http_bench_server mvc_bench_server net_bench \
  session_bench_server crud_bench_server techempower_bench_server || exit 1

LOGS=$QUORLIN_BENCH_BUILD/bench-logs
rm -rf "$LOGS"
mkdir -p "$LOGS"
FAILED=()
# run NAME COMMAND...: runs one benchmark, its output shown and kept in $LOGS/NAME.
run() {
  local name=$1
  shift
  echo "== $name ($(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg))"
  "$@" 2>&1 | tee "$LOGS/$name"
  [ "${PIPESTATUS[0]}" -eq 0 ] || FAILED+=("$name")
}

BIN=$QUORLIN_BENCH_BUILD/bench
run json "$BIN/json/json_bench" "$DURATION"
run template "$BIN/template/template_bench" "$DURATION"
run db "$ROOT/bench/db/run.sh" "$DURATION"
run backoffice "$ROOT/bench/backoffice/run.sh" "$DURATION"
run http-fields "$BIN/http/fields_bench"
run http "$ROOT/bench/http/run.sh" "$DURATION" "$ROUNDS"
run conn "$ROOT/bench/conn/run.sh" 10000
run mvc "$ROOT/bench/mvc/run.sh" "$DURATION" "$ROUNDS"
run https "$ROOT/bench/https/run.sh" "$DURATION" "$ROUNDS"
run backoffice-http "$ROOT/bench/backoffice/http_run.sh" "$DURATION" "$ROUNDS"
run net "$ROOT/bench/net/run.sh" "$ROUNDS" 10000
run session "$ROOT/bench/session/run.sh" "$DURATION" "$ROUNDS"
run crud "$ROOT/bench/crud/run.sh" "$DURATION" "$ROUNDS"
run techempower "$ROOT/bench/techempower/run.sh" "$DURATION" "$ROUNDS"
run backoffice-restart "$ROOT/bench/backoffice/restart_run.sh" 20 1
QUORLIN_EDGE_SERVER=$QUORLIN_BENCH_BUILD/quorlin run edge "$ROOT/bench/edge/run.sh" 30
run flame "$ROOT/bench/flame/run.sh" "$DURATION"

# The table, from the "FIGURE: OURS / PEER = RATIOx (target OP Tx, met)" lines.
echo
python3 - "$LOGS" "${FAILED[@]}" <<'PY'
import os, re, sys
logs, failed = sys.argv[1], sys.argv[2:]
line = re.compile(r"^(.+): (\S+) / (\S+) = (\S+)x \(target (>=|<=) (\S+)x, (met|NOT met)\)$")
rows = []
for name in sorted(os.listdir(logs), key=lambda n: os.path.getmtime(os.path.join(logs, n))):
    for text in open(os.path.join(logs, name), encoding="utf-8", errors="replace"):
        m = line.match(text.rstrip("\n"))
        if m:
            rows.append((m[1], m[2], m[3], m[4] + "x", m[5] + " " + m[6] + "x", m[7]))
head = ("figure", "ours", "peer", "ratio", "target", "met")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
for r in [head] + rows:
    print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))))
print(f"{sum(r[5] == 'met' for r in rows)} of {len(rows)} targets met")
if failed:
    print("failed:", " ".join(failed))
sys.exit(1 if failed or any(r[5] != "met" for r in rows) else 0)
PY
