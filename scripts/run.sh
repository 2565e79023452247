#!/usr/bin/env bash
# Installs what is missing, builds, prepares the back-office database on first
# start, and runs the server on the shipped site/ in the console (type q: to stop).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

install_missing "${BUILD_PACKAGES[@]}"
configure_and_build build -DCMAKE_BUILD_TYPE=Release -DQUORLIN_TESTS=OFF

cd "$QUORLIN_ROOT"
if ./build/quorlin --help 2>/dev/null | grep -q -- --init-db; then
  ./build/quorlin --init-db --base "$QUORLIN_ROOT/site"
fi
exec ./build/quorlin --console --base "$QUORLIN_ROOT/site"
