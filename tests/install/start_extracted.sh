#!/usr/bin/env bash
# Starts vexa-player from an extracted package root on the current X display as a desktop
# would start it: a bare environment with no D-Bus session and fresh XDG folders. Waits until
# the window is shown with Home, its first screen (seen through the program's own log and the
# screen, as the packed program has no test hooks), then asks the program to quit (SIGTERM, as
# a session does) and expects a clean exit.
# Usage: start_extracted.sh ROOT WORK APP_ID
set -euo pipefail
root=$1
work=$2
app_id=$3
program=$root/usr/bin/vexa-player
log=$work/state/vexa-player/logs/vexa.log
output=$work/output.log
mkdir -p "$work/home" "$work/data" "$work/cache" "$work/state" "$work/config"

fail() {
    echo "FAIL: $*" >&2
    for file in "$log" "$output"; do
        [ -f "$file" ] && { echo "--- $file" >&2; tail -n 60 "$file" >&2; }
    done
    exit 1
}

env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
    DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" GDK_BACKEND=x11 \
    XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
    setsid "$program" >"$output" 2>&1 &
pid=$!
# In a session of its own, so that the web engine's helper processes can be told from others.
trap 'pkill -KILL -s $pid 2>/dev/null || true' EXIT

# Ceilings only: a window starting on a loaded machine under Xvfb can take well over a minute.
# The first screen of a new library (the demo playlist's) is Home. The page makes its main
# player only once that screen is up with its content painted, and the program's own log says
# when the video engine is loaded (or found missing) for it.
deadline=$((SECONDS + 240))
until grep -Eq 'libmpv (loaded from|unavailable)' "$log" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || fail "vexa-player ended before showing its first screen"
    [ $SECONDS -lt $deadline ] || fail "no first screen within 240 s"
    sleep 0.2
done
# The window shows the page: its accent (the logo and the active entry of the sidebar), which
# the window behind the page never has, covers part of it. The X server's copy may lag behind
# the page's paint on a loaded machine, so the window is read again until it does.
window=$(xdotool search --onlyvisible --class vexa-player | head -n 1)
[ -n "$window" ] || fail "no visible vexa-player window"
accent=0
until [ "$accent" -ge 200 ]; do
    [ $SECONDS -lt $deadline ] || fail "the window does not show the page ($accent pixels of its accent)"
    /usr/bin/import -window "$window" "$work/screen.png"
    accent=$(/usr/bin/convert "$work/screen.png" -fuzz 8% -fill black +opaque '#2f66f5' \
        -fill white -opaque '#2f66f5' -format '%[fx:round(mean*w*h)]' info:)
    sleep 0.2
done
echo "first screen shown: $accent pixels of the page's accent"

kill -TERM $pid 2>/dev/null || fail "vexa-player ended by itself after its first screen"
deadline=$((SECONDS + 90))
while kill -0 $pid 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "vexa-player did not quit within 90 s of SIGTERM"
    sleep 0.2
done
status=0
wait $pid || status=$?
[ $status -eq 0 ] || fail "vexa-player quit with status $status"
# The web engine's helpers end on their own once the program has gone; none may stay behind.
# An exited one waits for whoever adopted it to collect it, which is not the program's part.
deadline=$((SECONDS + 60))
while left=$(ps -o stat=,pid=,args= -s $pid | awk '$1 !~ /^Z/') && [ -n "$left" ]; do
    [ $SECONDS -lt $deadline ] || fail "processes outlived vexa-player: $left"
    sleep 0.2
done
# Quitting in order saves the window's state for the next start.
[ -f "$work/data/$app_id/.window-state.json" ] || fail "the window's state was not saved on quit"
trap - EXIT
echo "vexa-player showed Home and quit cleanly"
