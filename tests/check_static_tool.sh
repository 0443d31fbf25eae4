#!/usr/bin/env bash
# Checks that the Linux tool needs nothing from the system it runs on: it
# is a static PIE with no shared library to load and none of the C++
# library's exception machinery, and it patches a pack in an empty root
# that holds nothing but itself, the pack and the side file.
# A link that merely adds the static flags can yield a dynamically linked
# tool that crashes at start, so the result is checked, not the link.
#
#   check_static_tool.sh TOOL STANDIN_TOOL
# Exits 77 (skipped) when not run as root, which chroot needs.
set -euo pipefail
source "$(dirname "$0")/lib/roster.sh"
tool=$1
standin=$2
# file's and readelf's words are read below.
export LC_ALL=C
unset LANGUAGE

description=$(file -b "$tool")
if [[ "$description" != *"static-pie linked"* ]]; then
    echo "$tool is not a static PIE: $description"
    exit 1
fi
if needed=$(readelf -d "$tool" | grep '(NEEDED)'); then
    echo "$tool needs shared libraries:"
    echo "$needed"
    exit 1
fi
echo "$tool: static-pie linked, no shared library needed"
# Nor the C++ library's exception machinery, whose set-up every start would
# pay: the terminate handler's words come only with it.
if grep -q 'terminate called after throwing' "$tool"; then
    echo "$tool links the C++ library's exception machinery"
    exit 1
fi
echo "$tool: no exception machinery linked"

if [ "$(id -u)" -ne 0 ]; then
    echo "the empty-root run needs root for chroot; skipped"
    exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root" "$root.calls"' EXIT
"$standin" make "$root" >/dev/null
cp "$tool" "$root/sidepatch"
output=$(printf '2\n' | chroot "$root" /sidepatch)
if [[ "$output" != *"Writing to file dpack_0.pak...Done"* ]]; then
    echo "in an empty root the tool said:"
    echo "$output"
    exit 1
fi
expect_romans_roster "$root/dpack_0.pak"
echo "in an empty root it patched the pack"

# No /dev/null there: a closed standard stream must still be held by
# something harmless, so that no file of the run, the pack least of all,
# becomes descriptor 0, 1 or 2. strace shows which descriptor each open of
# the run's files gets; with standard input closed too, the entry can't be
# read, and only the probe opens the pack.
for closed in '>&-' '<&- >&-'; do
    "$standin" make "$root" >/dev/null
    log="$root.calls"
    printf '2\n' | eval "strace -f -qq -o '$log' -e trace=open,openat chroot '$root' /sidepatch $closed" || true
    opens=$(grep -E '"(dpack_0\.pak|ustr\.txt)"' "$log" || true)
    rm -f "$log"
    if [ -z "$opens" ] || grep -qE '= [012]$' <<<"$opens"; then
        echo "with $closed in an empty root, the run's files were opened as:"
        echo "${opens:-nothing}"
        exit 1
    fi
    if [ "$closed" = '>&-' ]; then
        expect_romans_roster "$root/dpack_0.pak"
    fi
done
echo "in an empty root with standard streams closed, no file of the run took one's place"
