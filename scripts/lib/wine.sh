# start_wine: one wineserver, with its prefix inside the build tree, for
# every Windows program the tests start; stopped when the script ends.
# Wine's own messages go to build/wine.log, and it opens no window. Wine
# maps Unix file names through the locale, so the locale is UTF-8: under
# the C locale no name outside ASCII would open.
start_wine() {
    export LC_ALL=C.UTF-8
    export WINEPREFIX="$PWD/build/wine-prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export DISPLAY=
    mkdir -p "$WINEPREFIX"
    # A server left running on this prefix would refuse to be made persistent.
    wineserver --kill 2>/dev/null || true
    wineserver --wait 2>/dev/null || true
    wineserver --persistent
    trap 'wineserver --kill 2>/dev/null || true' EXIT
    # Booting starts Wine's background services here, with their output in
    # the log. Started later by a test's program instead, they would hold
    # its output pipe open and the test would never see it end.
    echo "== starting Wine"
    wineboot --init >build/wine.log 2>&1
}
