#!/usr/bin/env bash
# The Debian package, from install to purge:
#   package_test.sh BUILD_DIR
# builds two packages from the `quorlin` of BUILD_DIR (scripts/package.sh,
# lintian included), the second one with a new migration and a new mime.json;
# installs the first into a scratch root; runs the installed program there as
# the service account; signs in to the back-office and stores a row; upgrades
# to the second package; and finds the row, the operator's edit of config.json,
# the new mime.json and the new table; then removes and purges, checking what
# stays and what goes.
#
# The scratch root: `dpkg --root=ROOT --force-script-chrootless` runs the
# maintainer scripts on this machine with DPKG_ROOT=ROOT, and they take every
# path below it. A chroot would need a whole Debian inside the root, and
# unpacking with dpkg-deb -x and running the scripts by hand would test our
# imitation of dpkg instead of dpkg's own handling of conffiles, upgrades,
# removal and purge. systemd need not run: the scripts then only make the
# enablement links.
#
# Exit status 77 (skipped) when not root or a tool is missing.
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root: dpkg gives the installed files to the service account"
for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-gencontrol lintian curl sqlite3 setpriv \
  useradd deb-systemd-helper; do
  command -v "$tool" >/dev/null ||
    skip "$tool is not installed (the test packages of scripts/lib.sh bring it)"
done

build=$(cd "$1" && pwd)
source_dir=${QUORLIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
work=$(mktemp -d)
# The service account must reach the installed tree.
chmod 0755 "$work"
root="$work/root"
server_pid=""
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
expect_eq() { # what actual expected
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}
exists() { [ -e "$root$1" ] || [ -L "$root$1" ]; }
expect_present() { for path; do exists "$path" || fail "$path is missing"; done; }
expect_absent() { for path; do if exists "$path"; then fail "$path is still there"; fi; done; }
# owner:group mode of a path, numerically.
stat_of() { stat -c '%u:%g %a' "$root$1"; }
account_id() { awk -F: -v name=quorlin '$1 == name { print $3 }' "$root/etc/$1"; }

# --force-depends: the scratch root's database lists no other package; the
# libraries the program needs are this machine's.
dpkg_in_root() {
  echo "+ dpkg $*"
  dpkg --root="$root" --force-script-chrootless --force-depends --force-unsafe-io "$@" </dev/null
}

# --- the two packages --------------------------------------------------------

echo "== package 1.0.0 (lintian's report follows)"
bash "$source_dir/scripts/package.sh" --from "$build" --output "$work/out"
first="$work/out/quorlin_1.0.0_$(dpkg --print-architecture).deb"

cp -R "$source_dir/site" "$work/site2"
cat >"$work/site2/sql/migrations/0900_package_upgrade.sql" <<'EOF'
create table package_upgrade (id integer primary key, note varchar(40));
EOF
# A conffile the package changes and the operator did not: the upgrade takes it.
sed -i '1s|^\[$|[\n  { "Extensions": "pkgtest", "MimeType": "application/x-package-test" },|' \
  "$work/site2/Resources/mime.json"
echo "== package 1.0.0.1 (a new migration)"
bash "$source_dir/scripts/package.sh" --from "$build" --site "$work/site2" --version 1.0.0.1 \
  --output "$work/out2" --no-lintian >"$work/package2.log" || {
  cat "$work/package2.log"
  exit 1
}
second="$work/out2/quorlin_1.0.0.1_$(dpkg --print-architecture).deb"

# --- the scratch root: what a fresh Debian has before the package -------------

mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log" \
  "$root/etc/systemd/system" "$root/var/lib/systemd"
touch "$root/var/lib/dpkg/status"
printf 'root:x:0:0:root:/root:/bin/bash\n' >"$root/etc/passwd"
printf 'root:x:0:\nadm:x:4:\n' >"$root/etc/group"
# Everything but dpkg's own records and the backups the account tools keep
# of passwd and group, to compare with after the purge.
tree_of_root() {
  (cd "$root" && find . ! -path './var/lib/dpkg*' ! -path './var/log/dpkg.log' \
    ! -path './etc/passwd-' ! -path './etc/group-' | LC_ALL=C sort)
}
tree_of_root >"$work/tree-before"

# --- install ------------------------------------------------------------------

echo "== install"
dpkg_in_root -i "$first" 2>&1 | tee "$work/install.log"
uid=$(account_id passwd)
gid=$(account_id group)
if [ -z "$uid" ] || [ -z "$gid" ]; then fail "no account quorlin in the root's passwd and group"; fi
[ -z "$(getent passwd quorlin || true)" ] || echo "note: this machine has its own account quorlin"

expect_eq "/etc/quorlin" "$(stat_of /etc/quorlin)" "0:$gid 750"
expect_eq "config.json" "$(stat_of /etc/quorlin/config.json)" "0:$gid 640"
expect_eq "mime.json" "$(stat_of /etc/quorlin/mime.json)" "0:0 644"
expect_eq "initial-passwords" "$(stat_of /etc/quorlin/initial-passwords)" "0:0 600"
expect_eq "/var/lib/quorlin" "$(stat_of /var/lib/quorlin)" "$uid:$gid 750"
expect_eq "/var/lib/quorlin/db" "$(stat_of /var/lib/quorlin/db)" "$uid:$gid 750"
expect_eq "the database" "$(stat_of /var/lib/quorlin/db/quorlin.db)" "$uid:$gid 600"
expect_eq "/var/log/quorlin" "$(stat_of /var/log/quorlin)" "$uid:4 2750"
expect_present /lib/systemd/system/quorlin.service \
  /etc/systemd/system/multi-user.target.wants/quorlin.service

password=$(sed -n 's/.*password of user admin is \([^ ]*\) .*/\1/p' \
  "$root/etc/quorlin/initial-passwords")
[ -n "$password" ] || fail "no administrator password in /etc/quorlin/initial-passwords"
grep -q /etc/quorlin/initial-passwords "$work/install.log" ||
  fail "the install does not say where the administrator password is"

# --- the installed program, as the service runs it -----------------------------

port=""
for candidate in $(shuf -i 20000-29999 -n 20); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || {
  echo "FAILED: no free port"
  exit 1
}
# The operator's edit, which the upgrade must keep.
sed -i "0,/\"Port\": \"8001\"/s//\"Port\": \"$port\"/" "$root/etc/quorlin/config.json"
grep -q "\"Port\": \"$port\"" "$root/etc/quorlin/config.json" ||
  fail "the port could not be set in config.json"
base_url="http://127.0.0.1:$port"

start_server() {
  # The unit's command, environment and account, with paths below the root.
  QUORLIN_LOG_DIR="$root/var/log/quorlin/" setpriv --reuid="$uid" --regid="$gid" \
    --clear-groups "$root/usr/bin/quorlin" --service --base "$root/usr/share/quorlin/site/" \
    >>"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    curl -sf "$base_url/healthz" >/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAILED: the installed server did not start; its output:"
  cat "$work/server.log"
  exit 1
}

# A token for the administrator (sign-in without a browser; no picture code).
# It is Base64 text, in which JSON may write "/" as "\/".
token_for_admin() {
  curl -sf -X POST "$base_url/user/getToken" --data-urlencode username=admin \
    --data-urlencode "pwd=$password" |
    sed -n 's/.*"token" *: *"\([^"]*\)".*/\1/p' | sed 's#\\/#/#g'
}
signed_in() { # path [curl options...]
  local path=$1
  shift
  curl -s -X POST -H "Authorization: $token" "$base_url$path" "$@"
}

echo "== the installed server, signed in"
start_server
token=$(token_for_admin)
[ -n "$token" ] || fail "the administrator could not sign in"
expect_eq "the menu without a token" \
  "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$base_url/main/getmenu")" 302
expect_eq "the menu with the token" \
  "$(signed_in /main/getmenu -o /dev/null -w '%{http_code}')" 200
signed_in /model/save -d id= -d name=kept-by-upgrade -d memo=package >/dev/null
signed_in /model/getdata -d page=1 -d limit=50 | grep -q kept-by-upgrade ||
  fail "the row stored through the back-office is not listed"
stop_server
# The terminal's output of apt lands in its log; the server's in the journal.
if [ -n "$password" ] && grep -sqF -- "$password" "$work/install.log" "$work/server.log" \
  "$root"/var/log/quorlin/*; then
  fail "the administrator password was printed or logged"
fi

# --- upgrade ------------------------------------------------------------------

echo "== upgrade to 1.0.0.1"
# As on another day: the upgrade's --migrate begins the day's log file.
rm -f "$root"/var/log/quorlin/*
passwords_before=$(cat "$root/etc/quorlin/initial-passwords")
dpkg_in_root -i "$second" 2>&1 | tee "$work/upgrade.log"
grep -q "\"Port\": \"$port\"" "$root/etc/quorlin/config.json" ||
  fail "the upgrade lost the edit of config.json"
expect_absent /etc/quorlin/config.json.dpkg-new /etc/quorlin/config.json.dpkg-dist
grep -q pkgtest "$root/etc/quorlin/mime.json" ||
  fail "the upgrade did not bring the package's new mime.json"
expect_eq "config.json after the upgrade" "$(stat_of /etc/quorlin/config.json)" "0:$gid 640"
expect_eq "initial-passwords after the upgrade" \
  "$(cat "$root/etc/quorlin/initial-passwords")" "$passwords_before"
expect_eq "the new migration's table" "$(sqlite3 "$root/var/lib/quorlin/db/quorlin.db" \
  "select name from sqlite_master where name = 'package_upgrade'")" package_upgrade
expect_eq "the database after the upgrade" \
  "$(stat_of /var/lib/quorlin/db/quorlin.db)" "$uid:$gid 600"
# The install script's commands run as root; the service appends to the
# log files they began.
logs=("$root"/var/log/quorlin/Log_*.txt)
[ -e "${logs[0]}" ] || fail "no log file in /var/log/quorlin"
for log in "${logs[@]}"; do
  expect_eq "the owner of $log" "$(stat -c %u "$log")" "$uid"
done

start_server
token=$(token_for_admin)
[ -n "$token" ] || fail "the administrator could not sign in after the upgrade"
signed_in /model/getdata -d page=1 -d limit=50 | grep -q kept-by-upgrade ||
  fail "the upgrade lost the row stored before it"
stop_server

# --- remove: the program goes; configuration, data, logs and account stay ------

echo "== remove"
dpkg_in_root -r quorlin
expect_absent /usr/bin/quorlin /usr/lib/quorlin /usr/share/quorlin \
  /lib/systemd/system/quorlin.service
expect_present /etc/quorlin/config.json /etc/quorlin/mime.json \
  /etc/quorlin/initial-passwords /var/lib/quorlin/db/quorlin.db /var/log/quorlin
grep -q "\"Port\": \"$port\"" "$root/etc/quorlin/config.json" ||
  fail "the removal changed config.json"
[ -n "$(account_id passwd)" ] || fail "the removal deleted the account"
expect_eq "the service after the removal" \
  "$(readlink "$root/etc/systemd/system/quorlin.service")" /dev/null

# --- purge: nothing of the package is left --------------------------------------

echo "== purge"
dpkg_in_root -P quorlin
expect_absent /etc/quorlin /var/lib/quorlin /var/log/quorlin
[ -z "$(account_id passwd)$(account_id group)" ] || fail "the purge left the account quorlin"
tree_of_root >"$work/tree-after"
diff -u "$work/tree-before" "$work/tree-after" || fail "the purge left files behind (diff above)"
dpkg --root="$root" -s quorlin >/dev/null 2>&1 && fail "dpkg still knows the package"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; the server's output:"
  cat "$work/server.log"
  exit 1
fi
echo "package: install, sign-in, upgrade, remove and purge as expected"
