#!/usr/bin/env bash
# Each fatal path that the C++ library would take by throwing, or by a
# failed check, ends the run there, with the library's words on standard
# error and an abort, in a program linked with the Linux tool's own ends
# of those paths.
#
#   fatal_paths_test.sh FATAL_PATHS
set -euo pipefail
fatal_paths=$1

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
