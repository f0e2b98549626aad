#!/bin/bash
# The text of 1,000 pages of real PDF files (joined by qpdf, repeated as needed) read by the
# content interpreter onto a counting device that wants no glyph outlines, beside pdftotext:
# best time and peak memory of each, and the ratios.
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

installed_pdfs \
    /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz \
    /usr/share/doc/bzip2/manual.pdf.gz \
    /usr/share/doc/groff-base/pdf/pdfmark.pdf.gz \
    /usr/share/doc/groff-base/examples/mom/*.pdf.gz \
    /usr/share/doc/ghostscript/GS9_Color_Management.pdf
files=("${pdfs[@]}")
list=()
total=0
while [ "$total" -lt "$pages" ]; do
    for f in "${files[@]}"; do
        list+=("$f")
        total=$((total + $(qpdf --show-npages "$f")))
        [ "$total" -ge "$pages" ] && break
    done
done
qpdf --empty --pages "${list[@]}" -- "$work/joined.pdf"
qpdf --empty --pages "$work/joined.pdf" "1-$pages" -- "$work/all.pdf"

read -r oursTime oursKib <<< "$(best "$counter" "$work/all.pdf")"
cat "$work/run.log"
read -r popTime popKib <<< "$(best pdftotext "$work/all.pdf" "$work/out.txt")"
echo "pages: $(qpdf --show-npages "$work/all.pdf")"
echo "content interpreter: ${oursTime} s, ${oursKib} KiB"
echo "pdftotext:           ${popTime} s, ${popKib} KiB"
awk -v a="$oursTime" -v b="$popTime" -v c="$oursKib" -v d="$popKib" \
    'BEGIN { printf "ratio time %.2f, memory %.2f\n", a / b, c / d }'
