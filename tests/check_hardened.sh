#!/usr/bin/env bash
# Checks that a shipped tool was built hardened: every compile of its own
# sources had the stack guard and the C and C++ libraries' checked calls,
# and the file shows what the link gave it. The Linux tool's relocations are
# made read-only before it runs; the exe has a randomised base, runs no code
# from its data, and has MinGW-w64's guard and checks linked in (the static
# C library on Linux always has its own, so there the compile tells).
#
#   check_hardened.sh linux|windows TOOL BUILD_DIR
# BUILD_DIR is the Ninja build that made TOOL. The binutils' words are read,
# so they run untranslated.
set -euo pipefail
kind=$1
tool=$2
build=$3
export LC_ALL=C
unset LANGUAGE

fail() {
    echo "$tool: $1"
    exit 1
}

compiles=$(ninja -C "$build" -t commands sidepatch | grep -E ' -c [^ ]*/src/[^ ]*\.cpp$')
[ -n "$compiles" ] || fail "no compile of its sources is known to $build"
for option in -fstack-protector-strong -D_FORTIFY_SOURCE= -D_GLIBCXX_ASSERTIONS; do
    if grep -qvF -- " $option" <<<"$compiles"; then
        fail "a source of it was compiled without $option"
    fi
done
case $kind in
linux)
    readelf -lW "$tool" | grep -q 'GNU_RELRO' || fail "has no read-only relocations"
    readelf -d "$tool" | grep -q 'BIND_NOW' || fail "binds its symbols lazily"
    echo "$tool: stack guard, checked calls, full RELRO"
    ;;
windows)
    characteristics=$(i686-w64-mingw32-objdump -p "$tool" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
    grep -q 'DYNAMIC_BASE' <<<"$characteristics" || fail "has a fixed base address"
    grep -q 'NX_COMPAT' <<<"$characteristics" || fail "may run code from its data"
    text=$(strings -a "$tool")
    grep -q 'stack smashing detected' <<<"$text" || fail "has no stack guard linked in"
    grep -q 'buffer overflow detected' <<<"$text" || fail "has no checked call linked in"
    echo "$tool: stack guard, checked calls, dynamic base, NX"
    ;;
*)
    echo "usage: $0 linux|windows TOOL BUILD_DIR" >&2
    exit 2
    ;;
esac
