# A console of its own for a test: one tmux server named $server, whose
# session "sidepatch" runs what the test starts in it, and a scratch
# folder $work; both are gone when the script ends.

start_console() {
    work=$(mktemp -d)
    server="sidepatch-console-$$"
    trap 'tmux -L "$server" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
}

screen() {
    tmux -L "$server" capture-pane -p -t sidepatch
}

# Waits, with a generous deadline for a cold Wine, until the screen shows $1.
wait_for() {
    local deadline=$((SECONDS + 90))
    until [[ "$(screen)" == *"$1"* ]]; do
        if ((SECONDS > deadline)); then
            echo "the console never showed \"$1\"; it shows:"
            screen
            exit 1
        fi
        sleep 0.2
    done
}
