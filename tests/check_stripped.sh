#!/usr/bin/env bash
# Checks that a shipped tool carries no symbol table and no debugging
# sections, and, for the Linux tool, that it keeps its build-id note.
#
#   check_stripped.sh TOOL [BINUTILS_PREFIX]
# BINUTILS_PREFIX names the binutils that read TOOL, such as
# i686-w64-mingw32- for the exe. Their words are read, so they run
# untranslated.
set -euo pipefail
tool=$1
prefix=${2:-}
export LC_ALL=C
unset LANGUAGE

if "${prefix}objdump" -h "$tool" | grep -q ' \.debug_'; then
    echo "$tool carries debugging sections:"
    "${prefix}objdump" -h "$tool" | grep ' \.debug_'
    exit 1
fi
symbols=$("${prefix}nm" "$tool" 2>/dev/null | wc -l)
if [ "$symbols" -ne 0 ]; then
    echo "$tool carries a symbol table of $symbols symbols"
    exit 1
fi
if [ -z "$prefix" ] && ! readelf -n "$tool" | grep -q 'NT_GNU_BUILD_ID'; then
    echo "$tool has lost its build-id note"
    exit 1
fi
echo "$tool: no symbol table, no debugging sections"
