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
# A test that fails is run once more: a few suite tests that start programs and wait on sockets
# have failed once under a fully loaded machine; a real fault fails both runs.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2
