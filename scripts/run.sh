#!/usr/bin/env bash
# Installs what is missing, builds, prepares the back-office database on first
# start, and runs the server on the shipped site/ in the console (type q: to stop).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

install_missing "${BUILD_PACKAGES[@]}"
configure_and_build build -DCMAKE_BUILD_TYPE=Release -DQUORLIN_TESTS=OFF

cd "$QUORLIN_ROOT"
# First start: the back-office tables and the user "admin" (its password is
# $QUORLIN_ADMIN_PASSWORD, or a generated one printed here once). Later starts
# find the tables and change nothing.
./build/quorlin --init-db --base "$QUORLIN_ROOT/site"
exec ./build/quorlin --console --base "$QUORLIN_ROOT/site"
