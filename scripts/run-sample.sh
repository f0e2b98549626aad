#!/usr/bin/env bash
# Set-up, build, then run the main job on the bundled sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESK_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
out=${1:-$build/sample.pdf}
"$build/tests/tools/teskprobe" write-sample "$out"
echo "wrote $out"
