#!/usr/bin/env bash
# The tool links none of the C++ library's exception machinery, and each
# fatal path the library would take by throwing ends the run there, with
# the library's words on standard error and an abort.
#
#   fatal_paths_test.sh TOOL FATAL_PATHS
set -euo pipefail
tool=$1
fatal_paths=$2

# The terminate handler's words come only with the machinery.
if grep -q 'terminate called after throwing' "$tool"; then
    echo "$tool links the C++ library's exception machinery"
    exit 1
fi
echo "$tool links no exception machinery"

failed=0
while IFS='|' read -r path words; do
    status=0
    said=$("$fatal_paths" "$path" 2>&1) || status=$?
    # 134: ended by SIGABRT.
    if [ "$status" -ne 134 ] || [[ "$said" != *"$words"* ]]; then
        echo "$path: ended with status $status, saying: $said"
        failed=1
    else
        echo "$path: aborted with \"$words\""
    fi
done <<'CASES'
memory|sidepatch: out of memory
length|sidepatch: basic_string::_M_create
null|sidepatch: basic_string: construction from null is not valid
range|sidepatch: basic_string::substr: __pos (which is 5) > this->size() (which is 4)
check|Assertion '__idx < size()' failed.
CASES
exit "$failed"
