#!/usr/bin/env bash
# Checks the two Debian packages a package build made: what each holds and
# needs, lintian, the maintainer given at configure time, and both
# installed by dpkg into a scratch root: the programs hardened and running,
# and a consumer built from the installed libtolvenka-dev alone.
# usage: cmake/debcheck.sh BUILD-DIR (after cmake --workflow --preset package)
set -euo pipefail
[ $# = 1 ] || { echo "usage: $0 BUILD-DIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
version=$(sed -n 's/^project(tolvenka VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
multi=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
prog=$build/tolvenka_${version}_$arch.deb
dev=$build/libtolvenka-dev_${version}_$arch.deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "debcheck: $*" >&2; exit 1; }

# what each package holds, and what it must leave to the other
has() {  # DEB PATH...
  local deb=$1 f; shift
  dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/list"
  for f in "$@"; do grep -qx "\./$f" "$work/list" || fail "$(basename "$deb") lacks $f"; done
}
lacks() {  # DEB REGEX
  dpkg-deb -c "$1" | awk '{ print $6 }' | grep -E "$2" && fail "$(basename "$1") holds the other's files"
  return 0
}
has "$prog" usr/bin/tolvenka usr/bin/tolvenka-check usr/bin/tolvenka-cat usr/bin/tolvenka-edit \
  usr/share/man/man1/tolvenka.1.gz usr/share/man/man1/tolvenka-check.1.gz usr/share/man/man1/tolvenka-cat.1.gz \
  usr/share/man/man1/tolvenka-edit.1.gz usr/bin/tolvenka-merge usr/share/man/man1/tolvenka-merge.1.gz \
  usr/share/vim/vimfiles/pack/tolvenka/start/tolvenka/syntax/tolvenka.vim \
  usr/share/vim/vimfiles/pack/tolvenka/start/tolvenka/plugin/tolvenka.vim \
  usr/share/vim/vimfiles/pack/tolvenka/start/tolvenka/doc/tags \
  usr/share/bash-completion/completions/tolvenka usr/share/bash-completion/completions/tolvenka-cat \
  usr/share/bash-completion/completions/tolvenka-edit \
  usr/share/doc/tolvenka/copyright usr/share/doc/tolvenka/changelog.gz usr/share/doc/tolvenka/NEWS \
  usr/share/doc/tolvenka/examples/demo.mac
lacks "$prog" '^\./usr/(include|lib)/|/man3/|libtolvenka-dev'
has "$dev" usr/include/tolvenka/diskio.h usr/include/tolvenka/scrnio.h usr/include/tolvenka/rt.h \
  "usr/lib/$multi/libtolvenka-diskio.a" "usr/lib/$multi/cmake/tolvenka/tolvenka-config.cmake" \
  "usr/lib/$multi/pkgconfig/tolvenka-diskio.pc" \
  usr/share/man/man3/tolvenka-diskio.3.gz usr/share/man/man3/tolvenka-scrnio.3.gz usr/share/man/man3/tolvenka-rt.3.gz \
  usr/share/man/man3/tolvenka-platform.3.gz usr/share/man/man3/blckopen.3tolvenka.gz \
  usr/share/man/man3/dualout.3tolvenka.gz usr/share/man/man3/xfree.3tolvenka.gz \
  usr/share/man/man3/platuse.3tolvenka.gz usr/share/man/man3/fcb.3tolvenka.gz \
  usr/share/man/man3/dosfcb.3tolvenka.gz usr/share/man/man3/getkey.3tolvenka.gz \
  usr/share/man/man3/onquit.3tolvenka.gz \
  usr/share/doc/libtolvenka-dev/copyright usr/share/doc/libtolvenka-dev/changelog.gz \
  usr/share/doc/libtolvenka-dev/examples/scrndemo.cpp usr/share/doc/libtolvenka-dev/examples/consumer/lsdemo.cpp
lacks "$dev" '^\./usr/(bin|share/man/man1|share/vim|share/bash-completion)/|/doc/tolvenka/'
[[ $(dpkg-deb -f "$prog" Depends) == *libc6* ]] || fail "tolvenka depends on nothing"
[[ $(dpkg-deb -f "$dev" Depends Pre-Depends Recommends) != *tolvenka* ]] ||
  fail "libtolvenka-dev needs the programs' package"

# no error or warning from lintian
lintian --no-cfg --fail-on error,warning "$prog" "$dev"

# the maintainer: given at configure time, it wins over the default, in the
# control files and the changelog alike
contact=$(sed -n 's/^CPACK_PACKAGE_CONTACT:STRING=//p' "$build/CMakeCache.txt")
for deb in "$prog" "$dev"; do
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$contact" ] || fail "$(basename "$deb"): maintainer is not $contact"
done
cmake --preset package -B "$work/contact" -DCPACK_PACKAGE_CONTACT="A Packager <packager@example.net>" >/dev/null
grep -q '"A Packager <packager@example.net>"' "$work/contact/CPackConfig.cmake" || fail "-DCPACK_PACKAGE_CONTACT not used"
grep -q '^ -- A Packager <packager@example.net>  ' "$work/contact/debian/changelog" ||
  fail "the changelog is not signed by the contact given"
# while upstream stays upstream
grep -qx 'Upstream-Contact: tolvenka developers <tolvenka@example.org>' "$work/contact/debian/copyright" ||
  fail "the maintainer given replaced the copyright file's Upstream-Contact"

# both installed by dpkg into a scratch root (the run-time libraries the
# programs depend on are this machine's, not the scratch root's)
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends --force-not-root --force-script-chrootless -i "$prog" "$dev" >/dev/null 2>"$work/dpkg.err" ||
  { cat "$work/dpkg.err" >&2; fail "dpkg -i"; }
for p in tolvenka libtolvenka-dev; do
  [[ $(dpkg --root="$root" -s "$p") == *$'\nStatus: install ok installed'* ]] || fail "$p not installed"
done
gzip -t "$root/usr/share/man/man1/tolvenka.1.gz"
# a routine's name finds its library's page, in a section suffix of the
# kit's own; no link page takes a plain man3 name another package may have
[ "$(readlink "$root/usr/share/man/man3/blckopen.3tolvenka.gz")" = tolvenka-diskio.3.gz ] || fail "blckopen.3tolvenka.gz"
[[ $(man -l "$root/usr/share/man/man3/blckopen.3tolvenka.gz" 2>/dev/null) == *"blckopen("* ]] || fail "man 3 blckopen"
if command -v man >/dev/null && man -w -M "$root/usr/share/man" 3tolvenka getkey >/dev/null 2>&1; then
  [[ $(man -w -M "$root/usr/share/man" 3tolvenka getkey) == */man3/tolvenka-platform.3.gz ]] || fail "man 3tolvenka getkey"
else
  fail "man 3tolvenka getkey finds nothing"
fi
plain=$(cd "$root/usr/share/man/man3" && find . -name '*.3.gz' ! -name 'tolvenka-*')
[ -z "$plain" ] || fail "link pages with plain man3 names: $plain"
# every header the package installs compiles alone
"$src/cmake/headercheck.sh" "$root/usr"

# the programs as dpkg-buildflags hardens them: position-independent,
# full RELRO (BIND_NOW), the stack protector and the fortified calls
for bin in "$root"/usr/bin/*; do
  n=$(basename "$bin")
  # (read whole first: a grep -q that stops early fails the pipe)
  info=$(file "$bin"; readelf -hld "$bin"; nm -D "$bin")
  grep -q ', stripped' <<<"$info" || fail "$n not stripped"
  grep -q 'Type: *DYN' <<<"$info" || fail "$n is not position-independent"
  grep -q GNU_RELRO <<<"$info" || fail "$n has no RELRO"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$info" || fail "$n binds lazily"
  grep -q ' __stack_chk_fail' <<<"$info" || fail "$n has no stack protector"
  grep -Eq ' __[a-z]+_chk(@|$)' <<<"$info" || fail "$n calls no fortified function"
done
cp "$src/examples/demo.mac" "$work/"
(cd "$work" && "$root/usr/bin/tolvenka" M demo >/dev/null)
cmp "$work/demo.asc" "$src/examples/demo.asc"

# the kit from the scratch root alone: plain system paths in its pkg-config
# files, the archives' names, every example built by its own compiler line
# through pkg-config, and the consumer through find_package
pcdir=$root/usr/lib/$multi/pkgconfig
grep -L '^prefix=/usr$' "$pcdir"/*.pc | grep . && fail "pkg-config files not at /usr"
# shellcheck disable=SC2046
"$src/cmake/nmcheck.sh" $(find "$root" -name 'libtolvenka-*.a') >/dev/null
docs=$root/usr/share/doc/libtolvenka-dev/examples
mkdir "$work/files" && : >"$work/files/ONE.TXT" && : >"$work/files/two.dat"
while IFS= read -r -d '' ex; do
  PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_SYSROOT_DIR=$root \
    "$src/examples/kitbuild.sh" "$ex" "$work/$(basename "$ex" .cpp)"
done < <(find "$docs" -name '*.cpp' -print0)
[ "$(cd "$work/files" && "$work/lsdemo" </dev/null)" = "2 files" ] || fail "lsdemo from the packaged kit"
"$work/scrndemo" </dev/null >/dev/null || fail "scrndemo from the packaged kit"
cmake -S "$docs/consumer" -B "$work/consumer" -Dtolvenka_DIR="$root/usr/lib/$multi/cmake/tolvenka" >/dev/null
cmake --build "$work/consumer" >/dev/null
[ "$(cd "$work/files" && "$work/consumer/lsdemo" </dev/null)" = "2 files" ] || fail "lsdemo through find_package"
echo "package check: ok ($(basename "$prog"), $(basename "$dev"))"
