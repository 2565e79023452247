#!/usr/bin/env bash
# Installs what is missing, builds, starts the database and cache servers the
# tests talk to (on 127.0.0.1, under a temporary folder), runs every test, and
# stops the servers again.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# The browser tests drive Debian's chromium through playwright-core, pinned by
# the lockfile.
(cd "$QUORLIN_ROOT/tests/e2e" && npm ci --no-audit --no-fund --silent)
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_TESTS=ON -DQUORLIN_E2E=ON \
  -DQUORLIN_BENCH=ON -DQUORLIN_WERROR=ON

# Test services export their connection parameters (QUORLIN_TEST_*) to the tests.
if [ -f "$QUORLIN_ROOT/scripts/test-services.sh" ]; then
  source "$QUORLIN_ROOT/scripts/test-services.sh"
  start_test_services
  trap stop_test_services EXIT
fi

# Tests find the sources and the executable under test through these.
export QUORLIN_SOURCE_DIR="$QUORLIN_ROOT"
cd "$QUORLIN_ROOT/build"
QUORLIN_BINARY_DIR="$PWD" ctest --output-on-failure --timeout 600 -j2

# The concurrency suites once more under ThreadSanitizer.
configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_TESTS=ON -DQUORLIN_WERROR=ON \
  -DQUORLIN_SANITIZE=thread --target http_keepalive_test mvc_concurrency_test host_restart_test \
  net_syn_test redis_test
cd "$QUORLIN_ROOT/build-tsan"
QUORLIN_BINARY_DIR="$PWD" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure --timeout 600 -L tsan
