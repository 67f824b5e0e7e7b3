#!/usr/bin/env bash
# Fails when an archive of the kit defines a global symbol outside the
# tolvenka namespace other than the published names of the run-time,
# diskio and scrnio, which keep their own names.  The compiler's own
# symbols (weak template instantiations of std, vtables and typeinfo of
# tolvenka and std types, the personality reference, the sanitizer's
# twins of globals) are let through.
# usage: nmcheck.sh ARCHIVE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 ARCHIVE..." >&2; exit 2; }

keep="xalloc fatalmsg
padcopy splitpath enterdir leavedir blckopen blckcreat blckread blckwrit blckclose
randomread randomwrit blckflen makefcb findfile nextfile findopen
scrnbytes vidpage vidmode scrnpos scrnbuf shadowbuf vidmem savedbuf crtport scrndirty
curshape colorok vidhold fillattr
scrninit scrnsetup monoattr setcolor vidoff vidon scrndirect scrncurs setshape scrnclear
bufclear vidclear scrnattr vidattr dualattr scrnout vidout dualout scrnread lowbyte
scrnprint cleareol clearline cleareos scrnscroll scrollup scrolldown scrollattr scrnsave
scrnrestor scrnfree cursrows curscols cursshapes cursdepth cursread curspush curspop
spkrtone errtone"
declare -A fixed
for n in $keep; do fixed[$n]=1; done

ours='(tolvenka|std|__gnu_cxx)::'
bad=0
for a in "$@"; do
  while IFS= read -r line; do
    type=${line:0:1}
    name=${line:2}
    # the sanitizer's twin of a global is checked as the global
    if [[ $name == __odr_asan.* ]]; then
      name=$(c++filt "${name#__odr_asan.}")
    fi
    case $name in
      tolvenka::*) continue ;;
      DW.ref.__gxx_personality_v0) continue ;;
      # clang's own helper for a noexcept function that meets an exception
      __clang_call_terminate) [[ $type == W ]] && continue ;;
    esac
    if [[ $name =~ ^(vtable|typeinfo|typeinfo\ name|VTT|guard\ variable)\ for\ $ours ]]; then
      continue
    fi
    # weak or unique: an instantiation (the library's or ours), with its
    # return type first if any (a decltype one at -O0), or the standard
    # placement new and delete
    if [[ $type =~ [WVu] ]]; then
      fn=$name
      [[ $fn == "decltype ("* ]] && fn=${fn##*) }
      if [[ $fn =~ ^([A-Za-z_][][A-Za-z0-9_:<>,\ *\&]*\ )?(std|__gnu_cxx|tolvenka):: ]] ||
         [[ $fn =~ ^operator\ (new|delete)\((unsigned\ long|void\*),\ void\*\)$ ]]; then
        continue
      fi
    fi
    base=${name%%(*}
    [ -n "${fixed[$base]:-}" ] && continue
    echo "$(basename "$a"): $type $name" >&2
    bad=1
  done < <(nm -C --defined-only -g "$a" | awk 'NF >= 3 { t = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); print t " " $0 }')
done
[ $bad = 0 ] && echo "nmcheck: $# archives, no global names beyond tolvenka:: and the published ones"
exit $bad
