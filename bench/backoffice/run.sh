#!/usr/bin/env bash
# Builds and runs the back-office benchmark: Worker.getdata (page 1,000 of 10)
# against its two statements run straight on SQLite, and Users.Login, both on a
# SQLite database of 100,000 users.
#   bench/backoffice/run.sh [seconds per measurement, default 2]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUORLIN_BENCH_BUILD:-$root/build-bench-backoffice}"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target backoffice_bench
QUORLIN_LOG_DIR="$(mktemp -d)" "$build/bench/backoffice/backoffice_bench" "$root/site/" "${1:-2}"
