# Shared by the set-up scripts: package installation and the build.
# shellcheck shell=bash

QUORLIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building the server needs.
BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libboost-dev zlib1g-dev libpcre2-dev libssl-dev libargon2-dev
  libsqlite3-dev libpq-dev libmariadb-dev firebird-dev unixodbc-dev
  libfreetype-dev fonts-dejavu-core libcurl4-openssl-dev libhiredis-dev
  # The control-panel window (Qt 6 Widgets); its captions are Chinese, so a CJK font.
  qt6-base-dev fonts-wqy-zenhei
)

# What running every test needs besides the build.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev curl sqlite3 systemd openssl
  clang-14 libclang-rt-14-dev wrk nginx
  # Scrapes the metrics path in the tests (its own service plays no part).
  prometheus
  postgresql mariadb-server redis-server
  firebird3.0-server tdsodbc odbc-postgresql odbc-mariadb
  chromium
  # The window's screenshots are taken on a virtual X server.
  xvfb xauth
  # The benchmark programs are built with the tests, so that they keep compiling.
  nlohmann-json3-dev rapidjson-dev
  # The package test builds the Debian package and installs it into a scratch root.
  dpkg-dev lintian
)

# What scripts/package.sh needs besides the build: dpkg-shlibdeps and
# dpkg-gencontrol (dpkg-dev), the package check (lintian); strip comes with g++.
PACKAGE_PACKAGES=(dpkg-dev lintian)

# What the benchmarks (bench/run-all.sh) need besides the build:
# the peers (nlohmann::json, RapidJSON, Jinja2, nginx, SQLite and PostgreSQL clients)
# and the load generator. Node.js comes from nodejs (with npm) only when `node`
# is missing. The Express peers' native module (better-sqlite3) is built from
# source by node-gyp, which needs python3 and make besides g++.
BENCH_PACKAGES=(
  nlohmann-json3-dev rapidjson-dev python3-jinja2 wrk nginx sqlite3 postgresql linux-perf
  python3 make
)

# Installs the Debian packages of the arguments that are not installed yet;
# `apt-get update` runs once, and only when something is missing.
install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  if [ -z "${QUORLIN_APT_UPDATED:-}" ]; then
    apt-get update -qq
    export QUORLIN_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [cmake options...] [--target targets...]
configure_and_build() {
  local dir=$1
  shift
  local options=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then
      shift
      targets=(--target "$@")
      break
    fi
    options+=("$1")
    shift
  done
  cmake -S "$QUORLIN_ROOT" -B "$QUORLIN_ROOT/$dir" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$QUORLIN_ROOT/$dir" "${targets[@]}"
}
