#!/bin/bash
# CPU cost of About's looping video beside ffmpeg decoding the same clip and scaling it to the
# window's video area: a 1080p WebM clip made by ffmpeg, played by About in a virtual X server
# for a number of seconds; both figures are CPU seconds (user + system, every thread) per
# second of video, so 1.00 is one core kept busy.
#
# Usage: bench/about_video.sh [build folder or About program] [seconds]   (defaults: build, 10)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-$root/build}
seconds=${2:-10}
about=$target
[ -d "$target" ] && about="$target/bin/About"
[ -x "$about" ] || { echo "missing: $about" >&2; exit 1; }
for tool in ffmpeg xvfb-run xxd; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/about-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
clip="$work/clip.webm"
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t "$seconds" \
    -c:v libvpx -b:v 4M -deadline realtime -cpu-used 8 "$clip"

ticks=$(getconf CLK_TCK)

# ffmpeg: decode the whole clip and scale it to 960 x 540 (About's video area at scale 1).
/usr/bin/time -f "%U %S" -o "$work/ffmpeg.time" ffmpeg -loglevel error -i "$clip" -vf scale=960:540 -f null -
ffmpeg_cpu=$(awk -v s="$seconds" '{ printf "%.3f", ($1 + $2) / s }' "$work/ffmpeg.time")

# About: plays the clip in a loop; measured over `seconds` after two seconds of start-up.
hex=$(printf '%s' "$clip" | xxd -p | tr -d '\n')
cat >"$work/run.sh" <<EOF
#!/bin/bash
export QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none
"$about" animate=1 centerX=640 centerY=512 close-on-click=0 "video-path=$hex" >/dev/null 2>&1 &
pid=\$!
sleep 2
a=\$(awk '{ print \$14 + \$15 }' /proc/\$pid/stat)
sleep $seconds
b=\$(awk '{ print \$14 + \$15 }' /proc/\$pid/stat)
kill \$pid; wait \$pid 2>/dev/null
echo "\$a \$b"
EOF
chmod +x "$work/run.sh"
read -r before after < <(xvfb-run -a -s "-screen 0 1280x1024x24" "$work/run.sh" | tail -1)
about_cpu=$(awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.3f", (b - a) / t / s }')

echo "clip: 1920x1080 WebM (VP8), 30 fps, $seconds s"
echo "ffmpeg decode + scale to 960x540: $ffmpeg_cpu CPU s per video s"
echo "About playing it:                 $about_cpu CPU s per video s"
awk -v a="$about_cpu" -v f="$ffmpeg_cpu" 'BEGIN { printf "ratio About / ffmpeg: %.2f\n", a / f }'
