#!/usr/bin/env bash
# Set-up, configure, build and run every test. A second run only rebuilds what changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESK_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
jobs=$(nproc)
mkdir -p "$build/test-tmp"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
