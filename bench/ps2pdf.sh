#!/bin/bash
# Converts one large PostScript file to PDF with TeskPDFConv and with Ghostscript's pdfwrite,
# several runs each, and prints the best time of each and their ratio.
#
# The file is made by line_art_ps.sh: 500 pages of real line art (the Tk logos under different
# transformations) with generated strokes, dashes, fills, even-odd fills and clips.
#
# Usage: bench/ps2pdf.sh [build folder] [runs] [pages]   (defaults: build, 3, 500)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
pages=${3:-500}
conv="$build/apps/pdfconv/TeskPDFConv"
logos=/usr/share/tcltk/tk8.6/images
for needed in "$conv" "$logos/logo.eps" "$logos/pwrdLogo.eps"; do
    [ -e "$needed" ] || { echo "missing: $needed" >&2; exit 1; }
done
command -v gs >/dev/null || { echo "missing: gs" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ps2pdf-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
input="$work/bench.ps"

"$root/bench/line_art_ps.sh" "$pages" > "$input"

. "$root/bench/common.sh"

read -r ours _ <<< "$(best "$conv" call_teskpdf_conv "$(hex "<$conv><-T><$work><-o><$work/ours.pdf><$input>")")"
grep -q "^Result: 0" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
read -r theirs _ <<< "$(best gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/gs.pdf" "$input")"
echo "pages: $pages ($(du -k "$input" | cut -f1) KiB of PostScript)"
echo "TeskPDFConv: ${ours} s"
echo "Ghostscript pdfwrite: ${theirs} s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (TeskPDFConv / Ghostscript): %.2f\n", a / b }'
