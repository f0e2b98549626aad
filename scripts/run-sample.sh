#!/usr/bin/env bash
# Set-up, build, then run the main job: TeskPDFConv's conv command turning the bundled
# PostScript sample into PDF; it prints the result, the log and the closing line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESK_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
out=${1:-$build/sample-out.pdf}
options=$(bash "$root/examples/hex-options.sh" TeskPDFConv -o "$out" -M psdocument "$root/examples/sample.ps")
status=0
"$build/bin/TeskPDFConv" call_teskpdf_conv "$options" || status=$?
echo "exit code $status, output $out"
exit $status
