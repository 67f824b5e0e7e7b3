#!/usr/bin/env bash
# The packages and the source archive are reproducible: two clones of the
# last commit at different paths, built one after the other (so at other
# times, with the sources' file times moved as well) in other time zones,
# locales, umasks and numbers of jobs, the second, when run as root, by
# another user (65534) in a copy of its own; no SOURCE_DATE_EPOCH given.
# The .deb files and tolvenka-VERSION.tar.gz must agree byte for byte.
# usage: cmake/reprocheck.sh [KEEP-DIR]  (reprotest is not needed)
# KEEP-DIR receives the two builds' files that differ, as one/ and two/.
set -euo pipefail
keep=${1:-}
src=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(tolvenka VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "reprocheck: $*" >&2; exit 1; }

one=$work/one/tolvenka
two=$work/second-build/at/another/place/tolvenka-src
git clone -q --no-hardlinks "$src" "$one"
git clone -q --no-hardlinks "$src" "$two"
# the second's sources a day and a half older than the first's
find "$two" -path "$two/.git" -prune -o -exec touch -h -d '36 hours ago' {} +
as=()
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$work/second-build"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

build() {  # DIR TZ LOCALE UMASK JOBS [COMMAND PREFIX...]
  local dir=$1 tz=$2 loc=$3 mask=$4 jobs=$5
  shift 5
  # shellcheck disable=SC2016  # the inner shell expands them
  "$@" env -u SOURCE_DATE_EPOCH HOME="$dir/.." TZ="$tz" LC_ALL="$loc" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    bash -c 'umask "$1" && cd "$2" && cmake --workflow --preset package && cmake --build build-package --target dist' \
    _ "$mask" "$dir" >"$dir.log" 2>&1 || { tail -n 30 "$dir.log" >&2; fail "the build in $dir failed"; }
}
build "$one" UTC C 022 8
sleep 2  # a clock a second or two on, whatever the build took
build "$two" Pacific/Kiritimati C.UTF-8 077 3 "${as[@]}"

bad=0
for f in "tolvenka_${version}_$(dpkg --print-architecture).deb" \
         "libtolvenka-dev_${version}_$(dpkg --print-architecture).deb" "tolvenka-$version.tar.gz"; do
  a=$one/build-package/$f b=$two/build-package/$f
  { [ -f "$a" ] && [ -f "$b" ]; } || fail "$f not made"
  ha=$(sha256sum <"$a") hb=$(sha256sum <"$b")
  echo "$f: ${ha%% *} ${hb%% *}"
  if [ "$ha" != "$hb" ]; then
    bad=1
    [ -z "$keep" ] || { mkdir -p "$keep/one" "$keep/two" && cp "$a" "$keep/one/" && cp "$b" "$keep/two/"; }
    case $f in
      *.deb) diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") >&2 || true
             mkdir -p "$work/x/a" "$work/x/b" && dpkg-deb -R "$a" "$work/x/a" && dpkg-deb -R "$b" "$work/x/b"
             diff -r "$work/x/a" "$work/x/b" >&2 || true
             rm -rf "$work/x" ;;
      *) diff <(tar -tvzf "$a") <(tar -tvzf "$b") >&2 || true ;;
    esac
  fi
done
[ $bad = 0 ] || fail "the two builds differ"
# the source archive, unpacked where there is no git, takes the commit's
# time that it carries, and makes the same packages as the clones
mkdir "$work/dist"
tar -xzf "$one/build-package/tolvenka-$version.tar.gz" -C "$work/dist"
(cd "$work/dist/tolvenka-$version" && env -u SOURCE_DATE_EPOCH GIT_CEILING_DIRECTORIES="$work" TZ=America/Caracas \
  cmake --workflow --preset package) >"$work/dist.log" 2>&1 ||
  { tail -n 30 "$work/dist.log" >&2; fail "the source archive does not build its packages"; }
grep -q "^-- SOURCE_DATE_EPOCH $(git -C "$src" log -1 --format=%ct) (from the source archive)\$" "$work/dist.log" ||
  fail "the source archive's time is not its commit's"
for f in "tolvenka_${version}_$(dpkg --print-architecture).deb" \
         "libtolvenka-dev_${version}_$(dpkg --print-architecture).deb"; do
  cmp "$one/build-package/$f" "$work/dist/tolvenka-$version/build-package/$f" ||
    { diff <(dpkg-deb -c "$one/build-package/$f") <(dpkg-deb -c "$work/dist/tolvenka-$version/build-package/$f") >&2 || true
      fail "$f from the source archive differs from the one from git"; }
done
echo "reprocheck: both builds alike (two paths, times, TZ, locales, umasks, job counts${as:+, users}), and the source archive's"
