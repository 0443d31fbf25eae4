# expect_romans_roster PACK: fails, saying so, unless a run patched PACK for
# the Romans, whose roster text starts at this offset.
roster_offset=10382019
expect_romans_roster() {
    local roster
    roster=$(dd if="$1" bs=1 skip="$roster_offset" count=12 status=none)
    if [ "$roster" != "romans_julii" ]; then
        echo "$1 was not patched for the Romans"
        exit 1
    fi
}
