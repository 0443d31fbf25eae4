#!/usr/bin/env bash
# Checks that a shipped tool was built hardened, by what the file itself
# shows: the stack guard's and the checked calls' failure messages, linked
# in with them, and, for the Linux tool, relocations made read-only before
# it runs; for the exe, a randomised base and no code run from data.
#
#   check_hardened.sh TOOL [BINUTILS_PREFIX]
# BINUTILS_PREFIX names the binutils that read TOOL, such as
# i686-w64-mingw32- for the exe. Their words are read, so they run
# untranslated.
set -euo pipefail
tool=$1
prefix=${2:-}
export LC_ALL=C
unset LANGUAGE

fail() {
    echo "$tool: $1"
    exit 1
}

text=$(strings -a "$tool")
grep -q 'stack smashing detected' <<<"$text" || fail "no stack guard is linked in"
grep -q 'buffer overflow detected' <<<"$text" || fail "no checked library call is linked in"
if [ -z "$prefix" ]; then
    readelf -lW "$tool" | grep -q 'GNU_RELRO' || fail "has no read-only relocations"
    readelf -d "$tool" | grep -q 'BIND_NOW' || fail "binds its symbols lazily"
    checks="stack guard, checked calls, full RELRO"
else
    characteristics=$("${prefix}objdump" -p "$tool" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
    grep -q 'DYNAMIC_BASE' <<<"$characteristics" || fail "has a fixed base address"
    grep -q 'NX_COMPAT' <<<"$characteristics" || fail "may run code from its data"
    checks="stack guard, checked calls, dynamic base, NX"
fi
echo "$tool: $checks"
