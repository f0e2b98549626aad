#!/bin/bash
# The text of 1,000 pages of real PDF files (joined by qpdf, repeated as needed) read by the
# content interpreter onto a counting device that wants no glyph outlines, beside pdftotext:
# best wall and CPU time and peak memory of each (runs taken by turns), and the ratios.
#
# Usage: bench/pdf_text.sh [bench build folder] [runs] [pages]   (defaults: build-bench, 3, 1000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
text_bench_setup pdf_text_count text-bench "$@"

ours=("$program" "$work/all.pdf")
peer=(pdftotext "$work/all.pdf" "$work/out.txt")
figures=$(best_alternating ours peer)
cat "$work/run1.log"
echo "pages: $(qpdf --show-npages "$work/all.pdf"), best of $runs runs by turns"
print_pair "content interpreter" pdftotext "$figures"
