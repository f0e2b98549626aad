#!/bin/bash
# The text of 1,000 pages of real PDF files (joined by qpdf, repeated as needed) read by the
# content interpreter onto a counting device that wants no glyph outlines, beside pdftotext:
# best wall and CPU time and peak memory of each (runs taken by turns), and the ratios.
#
# Usage: bench/pdf_text.sh [bench build folder] [runs] [pages]   (defaults: build-bench, 3, 1000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-3}
pages=${3:-1000}
counter="$build/bench/pdf_text_count"
[ -x "$counter" ] || { echo "missing: $counter (configure with -DTESK_BUILD_BENCH=ON)" >&2; exit 1; }
for tool in qpdf pdftotext; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/text-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"

text_pages_pdf "$pages"

ours=("$counter" "$work/all.pdf")
peer=(pdftotext "$work/all.pdf" "$work/out.txt")
figures=$(best_alternating ours peer)
cat "$work/run1.log"
echo "pages: $(qpdf --show-npages "$work/all.pdf"), best of $runs runs by turns"
print_pair "content interpreter" pdftotext "$figures"
