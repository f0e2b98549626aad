#!/bin/bash
# Converts PostScript files to PDF with TeskPDFConv and with Ghostscript's pdfwrite, several
# runs each, and prints the best time and the peak memory of each and their ratios.
#
# The files: 500 pages of real line art made by line_art_ps.sh (the Tk logos under different
# transformations) with generated strokes, dashes, fills, even-odd fills and clips; and the
# pdftops -level2 and pdftocairo -ps output of all pages of Ghostscript's colour management
# guide (images as ASCII85 chains with DCT, Flate or LZW), converted in document mode.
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
guide=/usr/share/doc/ghostscript/GS9_Color_Management.pdf
for tool in gs pdftops pdftocairo; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
[ -e "$guide" ] || { echo "missing: $guide" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ps2pdf-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
input="$work/bench.ps"

"$root/bench/line_art_ps.sh" "$pages" > "$input"

. "$root/bench/common.sh"

# compare NAME INPUT [extra conv items]: both converters on one file, one report line each.
compare() {
    local name=$1 file=$2 items="" ours oursKb theirs theirsKb
    shift 2
    for item in "$@"; do items="$items<$item>"; done
    read -r ours oursKb <<< "$(best "$conv" call_teskpdf_conv "$(hex "<$conv><-T><$work>$items<-o><$work/ours.pdf><$file>")")"
    grep -q "^Result: 0" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
    read -r theirs theirsKb <<< "$(best gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/gs.pdf" "$file")"
    echo "$name ($(du -k "$file" | cut -f1) KiB of PostScript)"
    echo "  TeskPDFConv: ${ours} s, ${oursKb} KiB peak"
    echo "  Ghostscript pdfwrite: ${theirs} s, ${theirsKb} KiB peak"
    awk -v a="$ours" -v b="$theirs" -v m="$oursKb" -v n="$theirsKb" \
        'BEGIN { printf "  ratio (TeskPDFConv / Ghostscript): time %.2f, memory %.2f\n", a / b, m / n }'
}

compare "line art, $pages pages" "$input"
pdftops -level2 "$guide" "$work/guide-level2.ps"
pdftocairo -ps "$guide" "$work/guide-cairo.ps"
compare "colour management guide, pdftops -level2" "$work/guide-level2.ps" -M psdocument
compare "colour management guide, pdftocairo -ps" "$work/guide-cairo.ps" -M psdocument
