#!/usr/bin/env bash
# Builds the Debian package of the server into out/ (quorlin_VERSION_ARCH.deb)
# and checks it with lintian.
#
#   bash scripts/package.sh [--from BUILD_DIR] [--site DIR] [--version V] [--output DIR]
#                           [--no-lintian]
#
#   --from DIR     package the `quorlin` of that existing build (nothing is built);
#                  by default a Release build is made in build-package/
#   --site DIR     the site to ship (default: site/)
#   --version V    the package version (default: the first entry of
#                  packaging/debian/changelog; another one gets an entry of its own)
#   --output DIR   where the package goes (default: out/)
#   --no-lintian   skip the check (a second build of the same files)
#
# What goes where (packaging/debian/ holds the files named here):
#   /usr/lib/quorlin/quorlin    the program; /usr/bin/quorlin leads to it, and its
#                               mvc.ini beside it names the resource base
#   /usr/share/quorlin/site/    the resource base: WebRoot/ and sql/ as shipped;
#                               Resources, db and upfile lead to the places below
#   /etc/quorlin/               config.json, mime.json (conffiles)
#   /var/lib/quorlin/           db/ (the SQLite database), upfile/ (uploads)
#   /var/log/quorlin/           the daily logs (also in the journal)
#   /lib/systemd/system/quorlin.service
set -euo pipefail
source "$(dirname "$0")/lib.sh"

from="" site="$QUORLIN_ROOT/site" version="" output="$QUORLIN_ROOT/out" lint=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --no-lintian)
      lint=no
      shift
      continue
      ;;
    --from) from=$(cd "$2" && pwd) ;;
    --site) site=$(cd "$2" && pwd) ;;
    --version) version=$2 ;;
    --output) output=$2 ;;
    *)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
      exit 2
      ;;
  esac
  shift 2
done

install_missing "${PACKAGE_PACKAGES[@]}"
if [ -z "$from" ]; then
  install_missing "${BUILD_PACKAGES[@]}"
  # Debian's hardening flags (fortified functions, full RELRO with bind-now).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  configure_and_build build-package -DCMAKE_BUILD_TYPE=Release -DQUORLIN_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" --target quorlin
  from="$QUORLIN_ROOT/build-package"
fi
program="$from/quorlin"
[ -x "$program" ] || {
  echo "package.sh: no program $program; build the target quorlin first" >&2
  exit 1
}

packaging="$QUORLIN_ROOT/packaging/debian"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps and dpkg-gencontrol read a source package's debian/ folder.
mkdir -p "$work/debian"
cp "$packaging/control" "$work/debian/control"
if [ -z "$version" ]; then
  version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
  cp "$packaging/changelog" "$work/debian/changelog"
else
  {
    printf 'quorlin (%s) unstable; urgency=medium\n\n  * Build %s.\n\n' "$version" "$version"
    printf ' -- %s  %s\n\n' "$(sed -n 's/^Maintainer: //p' "$packaging/control")" \
      "$(date -R)"
    cat "$packaging/changelog"
  } >"$work/debian/changelog"
fi
architecture=$(dpkg --print-architecture)
stage="$work/stage"

install -d "$stage/usr/bin" "$stage/usr/lib/quorlin" "$stage/usr/share/quorlin/site" \
  "$stage/etc/quorlin" "$stage/lib/systemd/system" "$stage/usr/share/man/man1" \
  "$stage/usr/share/doc/quorlin" "$stage/usr/share/lintian/overrides" "$stage/DEBIAN"

# The program without its debugging sections (the build keeps them).
install -m 0755 "$program" "$stage/usr/lib/quorlin/quorlin"
strip --remove-section=.comment --remove-section=.note "$stage/usr/lib/quorlin/quorlin"
install -m 0644 "$packaging/mvc.ini" "$stage/usr/lib/quorlin/mvc.ini"
ln -s ../lib/quorlin/quorlin "$stage/usr/bin/quorlin"
# A command run by hand logs where the service does, not beside the program.
ln -s /var/log/quorlin "$stage/usr/lib/quorlin/Log"

# The site, read-only. Its writable parts lead out of /usr by relative links,
# so that the tree works below any root (dpkg --root, an image being built).
cp -R "$site/WebRoot" "$site/sql" "$stage/usr/share/quorlin/site/"
ln -s ../../../../etc/quorlin "$stage/usr/share/quorlin/site/Resources"
ln -s ../../../../var/lib/quorlin/db "$stage/usr/share/quorlin/site/db"
ln -s ../../../../var/lib/quorlin/upfile "$stage/usr/share/quorlin/site/upfile"

# config.json holds secrets once --init-db has written the token key.
install -m 0640 "$site/Resources/config.json" "$stage/etc/quorlin/config.json"
install -m 0644 "$site/Resources/mime.json" "$stage/etc/quorlin/mime.json"
install -m 0644 "$packaging/quorlin.service" "$stage/lib/systemd/system/quorlin.service"

gzip -9n <"$packaging/quorlin.1" >"$stage/usr/share/man/man1/quorlin.1.gz"
install -m 0644 "$packaging/copyright" "$stage/usr/share/doc/quorlin/copyright"
gzip -9n <"$work/debian/changelog" >"$stage/usr/share/doc/quorlin/changelog.gz"
install -m 0644 "$packaging/lintian-overrides" "$stage/usr/share/lintian/overrides/quorlin"

install -m 0755 "$packaging/postinst" "$packaging/prerm" "$packaging/postrm" "$stage/DEBIAN/"
(cd "$stage" && find etc -type f -printf '/%p\n' | sort) >"$stage/DEBIAN/conffiles"
chmod -R u+rwX,go+rX,go-w "$stage/usr"
(cd "$stage" && find . -type f ! -path './DEBIAN/*' ! -path './etc/*' -printf '%P\0' |
  LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"

(
  cd "$work"
  dpkg-shlibdeps -Tdebian/substvars "$stage/usr/lib/quorlin/quorlin"
  dpkg-gencontrol -pquorlin -P"$stage" -Tdebian/substvars -fdebian/files -v"$version" \
    -DInstalled-Size="$(du -sk --exclude=DEBIAN "$stage" | cut -f1)"
)

mkdir -p "$output"
deb="$output/quorlin_${version}_${architecture}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "package.sh: built $deb"

if [ "$lint" = yes ] && command -v lintian >/dev/null; then
  # Every tag is shown, overridden ones too (packaging/debian/lintian-overrides
  # says why each is kept); an error not overridden fails the build.
  echo "package.sh: lintian $deb"
  report=$(lintian --display-info --show-overrides "$deb" 2>&1) || true
  echo "$report"
  if grep -q '^E: ' <<<"$report"; then
    echo "package.sh: lintian reports errors" >&2
    exit 1
  fi
fi
