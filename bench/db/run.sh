#!/usr/bin/env bash
# Builds db_bench, starts a PostgreSQL and a Firebird server (the test servers
# of scripts/test-services.sh), runs the benchmark and stops the servers.
# Usage: bench/db/run.sh [seconds per measurement]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
source "$QUORLIN_ROOT/scripts/test-services.sh"

install_missing "${BUILD_PACKAGES[@]}" sqlite3 postgresql firebird3.0-server
BUILD=${QUORLIN_BENCH_BUILD:-$QUORLIN_ROOT/build-bench-db}
[ -f "$BUILD/build.ninja" ] || cmake -S "$QUORLIN_ROOT" -B "$BUILD" -G Ninja -DQUORLIN_BENCH=ON \
  -DQUORLIN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target db_bench

TEST_SERVICES=(postgresql firebird)
start_test_services
trap stop_test_services EXIT
"$BUILD/bench/db/db_bench" "${1:-2}"
