# Servers the tests talk to: PostgreSQL, MariaDB, Firebird and Redis, each on 127.0.0.1
# with its own data directory and a free port under one temporary folder.
# scripts/test.sh sources this file, calls start_test_services before the tests
# and stop_test_services when it exits (also after a failure).
#
# Each server is a pair of functions start_<name> and stop_<name>; start_<name>
# exports the QUORLIN_TEST_<NAME>_* variables the tests read. To add a server,
# write its pair and list it in TEST_SERVICES.
#
# Tests that take a database server away run, through bash with this file
# sourced, restart_<name> (a fast stop, then a start on the same port and
# data), halt_<name> and resume_<name>, for postgresql and mariadb.
# shellcheck shell=bash

TEST_SERVICES=(postgresql mariadb firebird redis)

# The user, password and database the tests connect with.
TEST_DB_USER=quorlin
TEST_DB_PASSWORD=quorlin_test_pw
TEST_DB_NAME=quorlin_test

# A TCP port on 127.0.0.1 that nothing listens on, with a good chance that
# nothing will in the next seconds either. Below Linux's ephemeral range
# (32768 up), so that no outgoing connection of a test, and no test server
# listening on a port the kernel chose, holds it when the server binds it.
free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 12768))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# Runs a command as `user` (the servers refuse to run as root); as is when
# the script does not run as root.
run_as() {
  local user=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

# Waits up to 30 seconds for a command to succeed.
wait_for() {
  for _ in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $*" >&2
  return 1
}

# ---- PostgreSQL: initdb + pg_ctl as the postgres user (or the current one).

start_postgresql() {
  local bin dir port os_user
  bin=$(find /usr/lib/postgresql -maxdepth 2 -name bin -type d | sort -V | tail -n 1)
  [ -x "$bin/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; return 1; }
  dir=$QUORLIN_SERVICES_DIR/postgresql
  os_user=$( [ "$(id -u)" -eq 0 ] && echo postgres || id -un)
  port=$(free_port) || return 1
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown "$os_user" "$dir"; fi
  run_as "$os_user" "$bin/initdb" -D "$dir/data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --no-locale --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
  # In the configuration file, so that a restart by pg_ctl keeps them.
  cat >>"$dir/data/postgresql.conf" <<EOF
port = $port
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  run_as "$os_user" "$bin/pg_ctl" -D "$dir/data" -l "$dir/data/server.log" -w start >/dev/null ||
    { cat "$dir/data/server.log" >&2; return 1; }
  run_as "$os_user" "$bin/psql" -q -h "$dir" -p "$port" -U postgres -d postgres \
    -v ON_ERROR_STOP=1 >/dev/null <<EOF
create user $TEST_DB_USER password '$TEST_DB_PASSWORD';
create database $TEST_DB_NAME owner $TEST_DB_USER encoding 'UTF8';
EOF
  [ $? -eq 0 ] || return 1
  export QUORLIN_TEST_PG_HOST=127.0.0.1 QUORLIN_TEST_PG_PORT=$port
  export QUORLIN_TEST_PG_DATABASE=$TEST_DB_NAME QUORLIN_TEST_PG_USER=$TEST_DB_USER
  export QUORLIN_TEST_PG_PASSWORD=$TEST_DB_PASSWORD
  # For the tests that stop and restart the server.
  export QUORLIN_TEST_PG_BIN=$bin QUORLIN_TEST_PG_DATA=$dir/data QUORLIN_TEST_PG_OSUSER=$os_user
}

# pg_ctl on the test server with `args`, its output in the server log.
pg_ctl_test_server() {
  run_as "$QUORLIN_TEST_PG_OSUSER" "$QUORLIN_TEST_PG_BIN/pg_ctl" -D "$QUORLIN_TEST_PG_DATA" \
    -l "$QUORLIN_TEST_PG_DATA/server.log" -w "$@" >/dev/null 2>&1
}
restart_postgresql() { pg_ctl_test_server -m fast restart; }
halt_postgresql() { pg_ctl_test_server -m fast stop; }
resume_postgresql() { pg_ctl_test_server start; }

stop_postgresql() {
  [ -n "${QUORLIN_TEST_PG_DATA:-}" ] || return 0
  run_as "$QUORLIN_TEST_PG_OSUSER" "$QUORLIN_TEST_PG_BIN/pg_ctl" -D "$QUORLIN_TEST_PG_DATA" \
    -m immediate -w stop >/dev/null 2>&1 || true
  unset QUORLIN_TEST_PG_HOST QUORLIN_TEST_PG_DATA
}

# ---- MariaDB: its own datadir and socket; root has no password there.

start_mariadb() {
  local dir port os_user
  dir=$QUORLIN_SERVICES_DIR/mariadb
  os_user=$(id -un)
  port=$(free_port) || return 1
  mkdir -p "$dir/data"
  mariadb-install-db --no-defaults --datadir="$dir/data" --user="$os_user" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 ||
    { cat "$dir/install.log" >&2; return 1; }
  export QUORLIN_TEST_MYSQL_DIR=$dir QUORLIN_TEST_MYSQL_PORT=$port
  resume_mariadb || { cat "$dir/error.log" >&2; return 1; }
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot <<EOF
create database $TEST_DB_NAME character set utf8mb4;
create user '$TEST_DB_USER'@'127.0.0.1' identified by '$TEST_DB_PASSWORD';
grant all on $TEST_DB_NAME.* to '$TEST_DB_USER'@'127.0.0.1';
EOF
  [ $? -eq 0 ] || return 1
  export QUORLIN_TEST_MYSQL_HOST=127.0.0.1 QUORLIN_TEST_MYSQL_PORT=$port
  export QUORLIN_TEST_MYSQL_DATABASE=$TEST_DB_NAME QUORLIN_TEST_MYSQL_USER=$TEST_DB_USER
  export QUORLIN_TEST_MYSQL_PASSWORD=$TEST_DB_PASSWORD
  QUORLIN_TEST_MYSQL_PIDFILE=$dir/mysqld.pid
}

# Starts mariadbd on the data of start_mariadb, in a session of its own (so a
# test that restarts it does not hold it), and waits until it answers.
resume_mariadb() {
  local dir=$QUORLIN_TEST_MYSQL_DIR
  setsid mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" \
    --port="$QUORLIN_TEST_MYSQL_PORT" --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" \
    --log-error="$dir/error.log" --user="$(id -un)" --skip-log-bin --performance-schema=off \
    --innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=0 </dev/null >/dev/null 2>&1 &
  wait_for mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping
}
halt_mariadb() { stop_pid "$(cat "$QUORLIN_TEST_MYSQL_DIR/mysqld.pid")"; }
restart_mariadb() { halt_mariadb && resume_mariadb; }

stop_mariadb() {
  [ -n "${QUORLIN_TEST_MYSQL_PIDFILE:-}" ] && [ -f "$QUORLIN_TEST_MYSQL_PIDFILE" ] || return 0
  stop_pid "$(cat "$QUORLIN_TEST_MYSQL_PIDFILE")"
  unset QUORLIN_TEST_MYSQL_HOST QUORLIN_TEST_MYSQL_PIDFILE
}

# ---- Firebird: a server of our own, whatever the system one does. Its root
# folder holds its own firebird.conf (port, bind address, security database)
# and links to the installed engine, plugins and character sets; its lock
# files stay in that folder too. The security database is made in embedded
# mode with the test SYSDBA password; the server then runs as the firebird
# user (or the current one).

start_firebird() {
  local root system port os_user
  system=/usr/lib/x86_64-linux-gnu/firebird/3.0
  [ -x /usr/sbin/firebird ] && [ -d "$system/plugins" ] ||
    { echo "Firebird server not found" >&2; return 1; }
  root=$QUORLIN_SERVICES_DIR/firebird
  os_user=$( [ "$(id -u)" -eq 0 ] && echo firebird || id -un)
  port=$(free_port) || return 1
  mkdir -p "$root/lock" "$root/data"
  local entry
  for entry in plugins intl UDF lib firebird.msg plugins.conf fbtrace.conf; do
    ln -s "$system/$entry" "$root/$entry"
  done
  cat >"$root/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $root/security3.fdb
ServerMode = Super
UdfAccess = None
EOF
  echo "security.db = $root/security3.fdb" >"$root/databases.conf"
  if [ "$(id -u)" -eq 0 ]; then chown -R "$os_user" "$root"; fi
  (cd "$root" && run_as "$os_user" env FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" \
    isql-fb -q -bail >"$root/init.log" 2>&1 <<EOF
create database '$root/security3.fdb' user SYSDBA;
create user SYSDBA password '$TEST_DB_PASSWORD' using plugin Srp;
commit;
EOF
  ) || { cat "$root/init.log" >&2; return 1; }
  # The shell writes its own pid, which the exec hands on to the server.
  (cd "$root" && run_as "$os_user" env FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" \
    sh -c 'echo $$ >server.pid; exec /usr/sbin/firebird' >"$root/server.log" 2>&1) &
  if ! wait_for bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
    cat "$root/server.log" >&2
    return 1
  fi
  isql-fb -q -bail -user SYSDBA -password "$TEST_DB_PASSWORD" >"$root/create.log" 2>&1 <<EOF ||
create database '127.0.0.1/$port:$root/data/$TEST_DB_NAME.fdb' default character set UTF8;
EOF
    { cat "$root/create.log" >&2; return 1; }
  export QUORLIN_TEST_FIREBIRD_HOST=127.0.0.1 QUORLIN_TEST_FIREBIRD_PORT=$port
  export QUORLIN_TEST_FIREBIRD_DATABASE=$root/data/$TEST_DB_NAME.fdb
  export QUORLIN_TEST_FIREBIRD_USER=SYSDBA QUORLIN_TEST_FIREBIRD_PASSWORD=$TEST_DB_PASSWORD
  QUORLIN_TEST_FIREBIRD_PIDFILE=$root/server.pid
}

stop_firebird() {
  [ -n "${QUORLIN_TEST_FIREBIRD_PIDFILE:-}" ] && [ -f "$QUORLIN_TEST_FIREBIRD_PIDFILE" ] ||
    return 0
  stop_pid "$(cat "$QUORLIN_TEST_FIREBIRD_PIDFILE")"
  unset QUORLIN_TEST_FIREBIRD_HOST QUORLIN_TEST_FIREBIRD_PIDFILE
}

# ---- Redis: in memory only.

start_redis() {
  local dir port
  dir=$QUORLIN_SERVICES_DIR/redis
  port=$(free_port) || return 1
  mkdir -p "$dir"
  redis-server --port "$port" --bind 127.0.0.1 --save '' --appendonly no --daemonize yes \
    --dir "$dir" --pidfile "$dir/redis.pid" --logfile "$dir/redis.log" >/dev/null || return 1
  wait_for test -s "$dir/redis.pid" || return 1
  export QUORLIN_TEST_REDIS_HOST=127.0.0.1 QUORLIN_TEST_REDIS_PORT=$port
  QUORLIN_TEST_REDIS_PIDFILE=$dir/redis.pid
}

stop_redis() {
  [ -n "${QUORLIN_TEST_REDIS_PIDFILE:-}" ] && [ -f "$QUORLIN_TEST_REDIS_PIDFILE" ] || return 0
  stop_pid "$(cat "$QUORLIN_TEST_REDIS_PIDFILE")"
  unset QUORLIN_TEST_REDIS_HOST QUORLIN_TEST_REDIS_PIDFILE
}

# Ends one process: TERM, up to 10 seconds, then KILL.
stop_pid() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

start_test_services() {
  QUORLIN_SERVICES_DIR=$(mktemp -d /tmp/quorlin-services.XXXXXX)
  chmod 755 "$QUORLIN_SERVICES_DIR"
  local service
  for service in "${TEST_SERVICES[@]}"; do
    if ! "start_$service"; then
      echo "could not start $service" >&2
      stop_test_services
      return 1
    fi
  done
}

stop_test_services() {
  local service
  for service in "${TEST_SERVICES[@]}"; do
    "stop_$service" || true
  done
  if [ -n "${QUORLIN_SERVICES_DIR:-}" ]; then
    rm -rf "$QUORLIN_SERVICES_DIR"
    unset QUORLIN_SERVICES_DIR
  fi
}
