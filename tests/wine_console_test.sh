#!/usr/bin/env bash
# The Windows build on a console, as a player sees it: Wine runs it inside
# tmux, and the screen tmux shows must hold the pack's path in Cyrillic and
# CJK as typed. Wine's raw terminal output is full of escape sequences, so
# only the screen is read, never the bytes. (Emoji show as replacement
# characters on Wine's console, so they are left out here.)
#
#   wine_console_test.sh SIDEPATCH_EXE STANDIN_TOOL
set -euo pipefail
source "$(dirname "$0")/lib/roster.sh"
source "$(dirname "$0")/lib/tmux.sh"
source "$(dirname "$0")/../scripts/lib/install.sh"
need_packages tmux
exe=$1
standin=$2

start_console
"$standin" make "$work" >/dev/null
pack_folder="Привет 中文"
mkdir "$work/$pack_folder"
mv "$work/dpack_0.pak" "$work/$pack_folder/"
printf '%s\n' "wine '$exe' '$pack_folder/dpack_0.pak'; echo '[tool ended]'; sleep 300" >"$work/run.sh"

tmux -L "$server" -f /dev/null new-session -d -s sidepatch -x 200 -y 50 -c "$work" "bash run.sh"
wait_for "Enter your choice:"
tmux -L "$server" send-keys -t sidepatch 2 Enter
wait_for "Press any key"
tmux -L "$server" send-keys -t sidepatch Enter
wait_for "[tool ended]"

wanted="Writing to file $pack_folder/dpack_0.pak...Done"
if ! grep -qxF -- "$wanted" <<<"$(screen)"; then
    echo "the console does not show the line \"$wanted\"; it shows:"
    screen
    exit 1
fi
expect_romans_roster "$work/$pack_folder/dpack_0.pak"
echo "the console showed: $wanted"
