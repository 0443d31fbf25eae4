#!/usr/bin/env bash
# Stop and go at the closing pause, under a real shell's job control: the
# tool, stopped from outside while its pause holds the terminal, gives the
# terminal back to the shell; brought back with fg, one key still ends the
# pause, unechoed. A pause left in line mode would echo the key and wait
# for Enter.
#
#   pause_stop_test.sh TOOL STANDIN_TOOL
set -euo pipefail
source "$(dirname "$0")/lib/roster.sh"
source "$(dirname "$0")/lib/tmux.sh"
source "$(dirname "$0")/../scripts/lib/install.sh"
need_packages tmux procps
tool=$1
standin=$2

start_console
"$standin" make "$work" >/dev/null
cp "$tool" "$work/sidepatch"
tmux -L "$server" -f /dev/null new-session -d -s sidepatch -x 200 -y 50 -c "$work" \
    "env -i PATH=/usr/bin:/bin TERM=xterm PS1='ready\$ ' bash --norc --noprofile -i"
wait_for 'ready$'
tmux -L "$server" send-keys -t sidepatch 'echo $$ >shell.pid; ./sidepatch' Enter
wait_for "Enter your choice:"
tmux -L "$server" send-keys -t sidepatch 2 Enter
wait_for "Press any key"

tool_pid=$(pgrep -P "$(cat "$work/shell.pid")" -x sidepatch)
kill -TSTP "$tool_pid"
wait_for "Stopped"
state=$(ps -o stat= -p "$tool_pid")
if [[ "$state" != T* ]]; then
    echo "the tool was not stopped: its state is $state"
    exit 1
fi
terminal=$(tmux -L "$server" display -p -t sidepatch '#{pane_tty}')
tmux -L "$server" send-keys -t sidepatch 'fg; echo "[tool ended $?]"' Enter
# Back in the foreground, the pause takes its one-key mode again.
deadline=$((SECONDS + 30))
until stty -F "$terminal" -a | grep -qw -- -icanon; do
    if ((SECONDS > deadline)); then
        echo "the pause never took the terminal again"
        screen
        exit 1
    fi
    sleep 0.1
done
tmux -L "$server" send-keys -t sidepatch x
wait_for "[tool ended 0]"
if [[ "$(screen)" == *"continue . . . x"* ]]; then
    echo "the key at the pause was echoed:"
    screen
    exit 1
fi
expect_romans_roster "$work/dpack_0.pak"
echo "after a stop and fg, one key ended the pause"
