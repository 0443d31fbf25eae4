#!/usr/bin/env bash
# The one wineserver that every test of a Windows program shares, for the
# prefix that the test environment names (see tests/CMakeLists.txt).
#
#   wine_session.sh start   starts one, persistent, unless one is running
#                           already (scripts/test's own, or a developer's),
#                           and boots the prefix
#   wine_session.sh stop    stops the server again, if start started it
#
# Booting starts Wine's background services here, with their output in the
# log. Started later by a test's program instead, they would hold its output
# open long after it exits.
set -euo pipefail
: "${WINEPREFIX:?the test environment names the Wine prefix}"
started="$WINEPREFIX.started-by-ctest"
case $1 in
start)
    mkdir -p "$WINEPREFIX"
    if wineserver --persistent 2>/dev/null; then
        touch "$started"
    fi
    wineboot --init >"$WINEPREFIX.log" 2>&1
    ;;
stop)
    if [ -e "$started" ]; then
        rm -f "$started"
        wineserver --kill
    fi
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
