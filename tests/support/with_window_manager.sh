#!/usr/bin/env bash
# Runs a command in the X server of $DISPLAY under the openbox window manager: starts openbox,
# waits until it has taken the screen (the root window names its check window), runs the
# command and ends openbox again. The command's exit code is this script's.
set -u
if ! command -v openbox >/dev/null || ! command -v xprop >/dev/null; then
    echo "with_window_manager.sh: openbox and xprop are needed" >&2
    exit 1
fi
log=$(mktemp -t tesk-openbox.XXXXXX) || exit 1
openbox --sm-disable >"$log" 2>&1 &
wm=$!
for _ in $(seq 200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        break
    fi
    if ! kill -0 "$wm" 2>/dev/null; then
        echo "with_window_manager.sh: openbox ended at start" >&2
        cat "$log" >&2
        rm -f "$log"
        exit 1
    fi
    sleep 0.1
done
"$@"
code=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
rm -f "$log"
exit $code
