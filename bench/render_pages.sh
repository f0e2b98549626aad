#!/bin/bash
# Renders every page of four sets of files to PNG with TeskPDFConv, pdftoppm and mutool draw,
# several runs each, and prints for each set and for all together the best time and the peak
# memory of each renderer and the ratios. All three get the same files as they are:
#   - documents (150 dpi): the real PDF files of the documentation packages, groff's PostScript
#     and Tk's EPS logos made into PDF by Ghostscript, and the line-art file of line_art_ps.sh;
#   - Ghostscript's colour management guide (150 dpi), with its images;
#   - the Tango icons (600 dpi), made into PDF by rsvg-convert: gradients and soft masks;
#   - bench/shadings.ps made into PDF by Ghostscript (150 dpi): every shading type and
#     tiling patterns.
#
# Usage: bench/render_pages.sh [build folder] [runs] [line-art pages]   (defaults: build, 3, 100)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
pages=${3:-100}
conv="$build/bin/TeskPDFConv"
[ -x "$conv" ] || { echo "missing: $conv" >&2; exit 1; }
for tool in gs qpdf pdftoppm mutool rsvg-convert; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/render-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"

# PostScript and EPS files made into PDF by Ghostscript.
to_pdf() { # SOURCE OUT.pdf
    local input=$1 extra=()
    case "$1" in
        *.gz) input="$work/unpacked.ps"; gzip -dc "$1" > "$input" ;;
    esac
    case "$1" in *.eps) extra=(-dEPSCrop) ;; esac
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite "${extra[@]}" -sOutputFile="$2" "$input"
}

installed_pdfs \
    /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz \
    /usr/share/doc/bzip2/manual.pdf.gz \
    /usr/share/doc/groff-base/examples/mom/*.pdf.gz \
    /usr/share/doc/groff-base/pdf/pdfmark.pdf.gz
docs=("${pdfs[@]}")
n=0
for src in /usr/share/doc/groff-base/pic.ps.gz /usr/share/doc/groff-base/examples/grnexmpl.ps.gz \
    /usr/share/tcltk/tk8.6/images/logo.eps /usr/share/tcltk/tk8.6/images/pwrdLogo.eps; do
    [ -e "$src" ] || { echo "skipped (not installed): $src" >&2; continue; }
    n=$((n + 1))
    to_pdf "$src" "$work/ps$n.pdf"
    docs+=("$work/ps$n.pdf")
done
"$root/bench/line_art_ps.sh" "$pages" > "$work/lineart.ps"
to_pdf "$work/lineart.ps" "$work/lineart.pdf"
docs+=("$work/lineart.pdf")
qpdf --empty --pages "${docs[@]}" -- "$work/documents.pdf"

guide=/usr/share/doc/ghostscript/GS9_Color_Management.pdf
[ -e "$guide" ] || { echo "missing: $guide (package ghostscript-doc)" >&2; exit 1; }
icons=(/usr/share/icons/Tango/scalable/*/*.svg)
[ -e "${icons[0]}" ] || { echo "missing: Tango icons (package tango-icon-theme)" >&2; exit 1; }
rsvg-convert -f pdf -o "$work/tango.pdf" "${icons[@]}"
to_pdf "$root/bench/shadings.ps" "$work/shadings.pdf"

names=(documents "GS9 guide" "Tango icons" shadings)
files=("$work/documents.pdf" "$guide" "$work/tango.pdf" "$work/shadings.pdf")
dpis=(150 150 600 150)

echo "best of $runs runs; time in s, peak memory in KiB"
printf '%-12s %5s %4s  %8s %8s %8s  %8s %8s %8s\n' set pages dpi TeskConv pdftoppm mutool TeskConv pdftoppm mutool
totals=(0 0 0 0 0 0)
for i in "${!files[@]}"; do
    file=${files[$i]} dpi=${dpis[$i]}
    rm -rf "$work/out" && mkdir -p "$work/out"
    read -r t1 m1 <<< "$(best "$conv" call_teskpdf_conv "$(hex "<$conv><-M><genpnga><-d><$dpi><-o><$work/out/t><$file>")")"
    grep -q "^Result: 0" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
    read -r t2 m2 <<< "$(best pdftoppm -r "$dpi" -png "$file" "$work/out/p")"
    read -r t3 m3 <<< "$(best mutool draw -q -r "$dpi" -o "$work/out/m%d.png" "$file")"
    printf '%-12s %5s %4s  %8s %8s %8s  %8s %8s %8s\n' "${names[$i]}" "$(qpdf --show-npages "$file")" "$dpi" \
        "$t1" "$t2" "$t3" "$m1" "$m2" "$m3"
    read -r -a totals <<< "$(awk -v t="${totals[*]}" -v a="$t1 $t2 $t3 $m1 $m2 $m3" 'BEGIN {
        split(t, x, " "); split(a, y, " ")
        for (k = 1; k <= 3; k++) printf "%.3f ", x[k] + y[k]
        for (k = 4; k <= 6; k++) printf "%d ", (x[k] > y[k] ? x[k] : y[k])
    }')"
    awk -v a="$t1" -v b="$t2" -v c="$t3" -v ma="$m1" -v mb="$m2" -v mc="$m3" 'BEGIN {
        printf "%-12s time ratio to pdftoppm %.2f, to mutool %.2f; memory ratio %.2f, %.2f\n", "", a / b, a / c, ma / mb, ma / mc
    }'
done
printf '%-12s %5s %4s  %8s %8s %8s  %8s %8s %8s\n' all "" "" "${totals[@]}"
awk -v a="${totals[0]}" -v b="${totals[1]}" -v c="${totals[2]}" -v ma="${totals[3]}" -v mb="${totals[4]}" -v mc="${totals[5]}" 'BEGIN {
    printf "time ratio (TeskPDFConv / pdftoppm): %.2f, (TeskPDFConv / mutool): %.2f\n", a / b, a / c
    printf "peak memory ratio (TeskPDFConv / pdftoppm): %.2f, (TeskPDFConv / mutool): %.2f\n", ma / mb, ma / mc
}'
