#!/usr/bin/env bash
# About in a real X server (run under with_xvfb.sh): the window's pixels on the root window, the
# click that ends it, the video once frames arrive, and Escape under a window manager.
# Arguments: the About program; "fit" instead checks, on a 1366x768 screen at scale 2, that
# the window lies within the screen (its geometry read back from the X server).
set -u
about=$1
mode=${2:-}
work=${TESK_TEST_TMP:-/tmp}/about-xvfb-$$
mkdir -p "$work"
export QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Reads the root window's pixel at (x, y) as "r g b".
pixel() {
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
        sed -n '2s/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
# Polls until (x, y) reads r g b within the tolerance, up to 60 s: a loaded or small machine may
# take long to start About and decode the video; a good run returns at the first match.
expect_pixel() {
    local x=$1 y=$2 r=$3 g=$4 b=$5 tol=$6 got=""
    for _ in $(seq 300); do
        got=$(pixel "$x" "$y")
        if [ -n "$got" ]; then
            read -r pr pg pb <<<"$got"
            if [ $(( (pr-r)*(pr-r) <= tol*tol && (pg-g)*(pg-g) <= tol*tol && (pb-b)*(pb-b) <= tol*tol )) = 1 ]; then
                return 0
            fi
        fi
        sleep 0.2
    done
    fail "($x, $y) reads '$got', wanted ($r, $g, $b) within $tol"
}
# Waits up to $2 seconds for process $1 to end; sets code to its exit code, or "running". It runs
# in this shell, not in a command substitution: a subshell cannot wait for this shell's children
# and reads no exit code of a program that ends after it was forked.
wait_exit() {
    code=running
    for _ in $(seq $(( $2 * 10 ))); do
        if ! kill -0 "$1" 2>/dev/null; then wait "$1"; code=$?; return; fi
        sleep 0.1
    done
}

if [ "$mode" = fit ]; then
    read -r sw sh < <(xdpyinfo 2>/dev/null | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
    QT_SCALE_FACTOR=2 "$about" animate=0 centerX=683 centerY=384 &
    pid=$!
    window=""
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        sleep 0.2
    done
    if [ -z "$window" ]; then
        fail "no About window on the screen"
    else
        eval "$(xdotool getwindowgeometry --shell "$window")"
        echo "screen ${sw}x${sh}, About at ${X},${Y} size ${WIDTH}x${HEIGHT}"
        [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$sw" ] && [ $((Y + HEIGHT)) -le "$sh" ] ||
            fail "About (${X},${Y} ${WIDTH}x${HEIGHT}) does not lie within the ${sw}x${sh} screen"
        # Shrunk to fit, not to a stamp.
        [ "$HEIGHT" -ge $((sh * 3 / 4)) ] || fail "About is ${HEIGHT} pixels high on a ${sh}-pixel screen"
    fi
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    rm -rf "$work"
    [ $failures = 0 ] && echo "About fits the screen"
    exit $(( failures > 0 ))
fi

still="animate=0 bgcolor=#00FF00 centerX=600 centerY=500"
# shellcheck disable=SC2086
"$about" $still &
pid=$!
expect_pixel 600 700 0 255 0 0
expect_pixel 600 235 0 200 0 2
expect_pixel 50 50 0 0 0 0
xdotool mousemove 600 500 click 1
wait_exit $pid 30
[ "$code" = 0 ] || fail "click ended About with '$code'"
kill $pid 2>/dev/null; wait $pid 2>/dev/null

# shellcheck disable=SC2086
"$about" $still close-on-click=0 &
pid=$!
expect_pixel 600 700 0 255 0 0
xdotool mousemove 600 500 click 1
wait_exit $pid 2
[ "$code" = running ] || fail "with close-on-click=0 the click ended About ($code)"
kill $pid 2>/dev/null; wait $pid 2>/dev/null

video="$work/red.webm"
ffmpeg -y -loglevel error -f lavfi -i color=c=red:size=1920x1080:rate=10 -t 1 -c:v libvpx \
    -deadline realtime -cpu-used 8 -b:v 100k "$video" || fail "ffmpeg"
hex=$(printf '%s' "$video" | xxd -p | tr -d '\n')
"$about" animate=1 centerX=600 centerY=500 "video-path=$hex" &
pid=$!
expect_pixel 600 700 255 0 0 20
expect_pixel 600 300 200 0 0 20
kill $pid 2>/dev/null; wait $pid 2>/dev/null

# Under a window manager a splash window is given no keyboard focus by itself: Escape, with
# the pointer away from the window, still ends About.
if command -v openbox >/dev/null; then
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    # Waits for the window manager to own the screen (up to 60 s).
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.2
    done
    # shellcheck disable=SC2086
    "$about" $still &
    pid=$!
    expect_pixel 600 700 0 255 0 0
    sleep 0.5
    xdotool mousemove 10 10 key Escape
    wait_exit $pid 30
    [ "$code" != running ] || fail "Escape under a window manager did not end About"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    kill $wm 2>/dev/null; wait $wm 2>/dev/null
elif [ "${CI:-}" = true ]; then
    fail "openbox is missing"
else
    echo "openbox is missing: the Escape check under a window manager is skipped"
fi

rm -rf "$work"
[ $failures = 0 ] && echo "all About screen checks passed"
exit $(( failures > 0 ))
