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
. "$root/bench/common.sh"
text_bench_setup structured structured-bench "$@"

export QT_QPA_PLATFORM=offscreen
ours=("$program" "$work/all.pdf" 1 layout)
peer=(pdftotext -bbox-layout "$work/all.pdf" "$work/out.html")
figures=$(best_alternating ours peer)
grep -v WARNING "$work/run1.log" || true
echo "pages: $(qpdf --show-npages "$work/all.pdf"), best of $runs runs by turns"
print_pair "structured output" "pdftotext -bbox-layout" "$figures"
