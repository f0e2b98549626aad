#!/bin/bash
# The structured output with the text structure (`structured FILE 1 layout`: every page through
# the structured device, blocks, lines and words in reading order, to a reporter that counts
# its calls) of 1,000 pages of real PDF files (as bench/pdf_text.sh), beside
# `pdftotext -bbox-layout` (blocks, lines and words with their boxes, written as HTML): best
# wall and CPU time and peak memory of each (runs taken by turns), and the ratios.
#
# Usage: bench/structured.sh [bench build folder] [runs] [pages]   (defaults: build-bench, 3, 1000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-3}
pages=${3:-1000}
program="$build/bench/structured"
[ -x "$program" ] || { echo "missing: $program (configure with -DTESK_BUILD_BENCH=ON)" >&2; exit 1; }
for tool in qpdf pdftotext; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/structured-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"

text_pages_pdf "$pages"

export QT_QPA_PLATFORM=offscreen
ours=("$program" "$work/all.pdf" 1 layout)
peer=(pdftotext -bbox-layout "$work/all.pdf" "$work/out.html")
figures=$(best_alternating ours peer)
grep -v WARNING "$work/run1.log" || true
echo "pages: $(qpdf --show-npages "$work/all.pdf"), best of $runs runs by turns"
print_pair "structured output" "pdftotext -bbox-layout" "$figures"
