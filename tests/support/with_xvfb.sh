#!/usr/bin/env bash
# Runs a command in an X server of its own: with_xvfb.sh WIDTHxHEIGHTxDEPTH command [arguments]
#
# The server picks a free display number itself (-displayfd), so tests started side by side never
# share one, and it does not reset when its last client leaves (-noreset), so a client that
# connects just as another one leaves is not turned away. Clients need the cookie in the
# session's own authority file. The command's exit code is this script's.
set -u
if [ $# -lt 2 ]; then
    echo "usage: with_xvfb.sh WIDTHxHEIGHTxDEPTH command [arguments]" >&2
    exit 2
fi
screen=$1
shift
for tool in Xvfb xauth mcookie; do
    if ! command -v "$tool" >/dev/null; then
        echo "with_xvfb.sh: $tool is needed" >&2
        exit 1
    fi
done
dir=$(mktemp -d -t tesk-xvfb.XXXXXX) || exit 1
server=
end() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap end EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server reads every cookie of its authority file, whatever display it names; the client
# entry for the display it picks is added once the number is known.
cookie=$(mcookie)
: >"$dir/authority"
xauth -q -f "$dir/authority" add :0 . "$cookie"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$dir/authority" \
    3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
number=
for _ in $(seq 600); do
    number=$(head -n 1 "$dir/display")
    [ -n "$number" ] && break
    if ! kill -0 "$server" 2>/dev/null; then
        break
    fi
    sleep 0.05
done
if [ -z "$number" ]; then
    echo "with_xvfb.sh: the X server did not start" >&2
    cat "$dir/server.log" >&2
    exit 1
fi
xauth -q -f "$dir/authority" add ":$number" . "$cookie"
DISPLAY=":$number" XAUTHORITY="$dir/authority" "$@"
