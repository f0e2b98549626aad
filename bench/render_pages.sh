#!/bin/bash
# Renders every page of real PDF files and of the line-art file of line_art_ps.sh (made into
# PDF by Ghostscript) at 150 dpi to PNG with TeskPDFConv, pdftoppm and mutool draw, several
# runs each, and prints the best time and the peak memory of each and the ratios.
#
# The renderer draws no images yet, so all three take image-free copies (Ghostscript's pdfwrite
# with -dFILTERIMAGE) that keep their text, joined into one file by qpdf.
#
# Usage: bench/render_pages.sh [build folder] [runs] [line-art pages]   (defaults: build, 3, 100)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
pages=${3:-100}
conv="$build/apps/pdfconv/TeskPDFConv"
[ -x "$conv" ] || { echo "missing: $conv" >&2; exit 1; }
for tool in gs qpdf pdftoppm mutool; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/render-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"

sources=(
    /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz
    /usr/share/doc/bzip2/manual.pdf.gz
    /usr/share/doc/groff-base/examples/mom/*.pdf.gz
    /usr/share/doc/groff-base/pdf/pdfmark.pdf.gz
    /usr/share/doc/groff-base/pic.ps.gz
    /usr/share/doc/groff-base/examples/grnexmpl.ps.gz
    /usr/share/tcltk/tk8.6/images/logo.eps
    /usr/share/tcltk/tk8.6/images/pwrdLogo.eps
)
textFree=()
n=0
for src in "${sources[@]}"; do
    [ -e "$src" ] || { echo "skipped (not installed): $src" >&2; continue; }
    n=$((n + 1))
    input="$src"
    case "$src" in
        *.gz) base=${src%.gz}; input="$work/src$n.${base##*.}"; gzip -dc "$src" > "$input" ;;
    esac
    extra=()
    case "$src" in *.eps) extra=(-dEPSCrop) ;; esac
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dFILTERIMAGE "${extra[@]}" \
        -sOutputFile="$work/plain$n.pdf" "$input"
    textFree+=("$work/plain$n.pdf")
done
"$root/bench/line_art_ps.sh" "$pages" > "$work/lineart.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/lineart.pdf" "$work/lineart.ps"
textFree+=("$work/lineart.pdf")
all="$work/all.pdf"
qpdf --empty --pages "${textFree[@]}" -- "$all"
count=$(qpdf --show-npages "$all")

mkdir -p "$work/ours" "$work/poppler" "$work/mupdf"
read -r oursTime oursKib <<< "$(best "$conv" call_teskpdf_conv "$(hex "<$conv><-M><genpnga><-d><150><-o><$work/ours/p><$all>")")"
grep -q "^Result: 0" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
read -r popplerTime popplerKib <<< "$(best pdftoppm -r 150 -png "$all" "$work/poppler/p")"
read -r mupdfTime mupdfKib <<< "$(best mutool draw -q -r 150 -o "$work/mupdf/p%d.png" "$all")"

echo "pages: $count (text-free copies of ${#textFree[@]} files), 150 dpi, best of $runs runs"
printf '%-12s %8s s %9s KiB\n' TeskPDFConv "$oursTime" "$oursKib" pdftoppm "$popplerTime" "$popplerKib" \
    "mutool draw" "$mupdfTime" "$mupdfKib"
awk -v a="$oursTime" -v b="$popplerTime" -v c="$mupdfTime" -v ma="$oursKib" -v mb="$popplerKib" -v mc="$mupdfKib" 'BEGIN {
    printf "time ratio (TeskPDFConv / pdftoppm): %.2f, (TeskPDFConv / mutool): %.2f\n", a / b, a / c
    printf "memory ratio (TeskPDFConv / pdftoppm): %.2f, (TeskPDFConv / mutool): %.2f\n", ma / mb, ma / mc
}'
