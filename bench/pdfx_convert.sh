#!/bin/bash
# Converts PDFs to PDF/X-1a with the colours taken to a CMYK output profile, by TeskPDFConv and
# by Ghostscript's pdfwrite (ColorConversionStrategy=CMYK, which converts through this same
# profile, its default CMYK profile; Ghostscript 10.0's pdfwrite takes no other), several
# runs each; prints the best times, the peak memory (GNU time's %M) and their ratios.
#
# Inputs: Ghostscript's GS9_Color_Management.pdf, and a file made here with
# `teskprobe engine-script`: pages of RGB and 16-bit PNG images, RGB shadings and rg/RG line art.
#
# Usage: bench/pdfx_convert.sh [build folder] [runs] [pages]   (defaults: build, 3, 200)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
pages=${3:-200}
conv="$build/bin/TeskPDFConv"
probe="$build/tests/tools/teskprobe"
profile=/usr/share/color/icc/ghostscript/default_cmyk.icc
gs9=/usr/share/doc/ghostscript/GS9_Color_Management.pdf
for needed in "$conv" "$probe" "$profile" "$gs9" /usr/bin/time; do
    [ -e "$needed" ] || { echo "missing: $needed" >&2; exit 1; }
done
for tool in gs convert; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pdfx-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

convert -size 640x480 plasma:red-blue -depth 8 "$work/rgb8.png"
convert -size 400x300 gradient:orange-navy -depth 16 "$work/rgb16.png"
{
    echo "begin_document $work/art.pdf -"
    echo "img8 = load_image png $work/rgb8.png -"
    echo "img16 = load_image png $work/rgb16.png -"
    for ((p = 1; p <= pages; p++)); do
        echo "begin_page_ext 595 842 -"
        echo "fit_image \$img$(( p % 2 ? 8 : 16 )) 40 420 \"boxsize={300 300} fitmethod=meet\""
        echo "sh$p = shading axial 0 0 500 0 0 0 0 0 \"startcolor={rgb 0.$((p % 10)) 0.2 0.8} endcolor={rgb 1 0.9 0.$((p % 7))}\""
        echo "save"
        echo "moveto 40 40"
        echo "lineto 540 40"
        echo "lineto 540 380"
        echo "lineto 40 380"
        echo "clip"
        echo "shfill \$sh$p"
        echo "restore"
        for ((i = 0; i < 40; i++)); do
            echo "setcolor fillstroke rgb 0.$((i % 10)) 0.$(((i + p) % 10)) 0.5 0"
            echo "moveto $((350 + i * 5)) $((420 + i * 7))"
            echo "lineto $((560 - i * 3)) $((800 - i * 4))"
            echo "lineto $((350 + i * 2)) $((800 - i * 5))"
            echo "fill"
        done
        echo "end_page_ext -"
    done
    echo "end_document -"
} > "$work/art.script"
"$probe" engine-script "$work/art.script" > "$work/script.log" || { tail "$work/script.log" >&2; exit 1; }
grep -q '^error' "$work/script.log" && { grep '^error' "$work/script.log" | head >&2; exit 1; }

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# Best wall time and the peak memory of that run, "seconds kilobytes".
best() {
    local bestTime="" bestMemory=""
    for ((r = 0; r < runs; r++)); do
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/run.log" 2>&1 \
            || { cat "$work/run.log" >&2; echo "failed: $*" >&2; exit 1; }
        read -r t m < "$work/time"
        if [ -z "$bestTime" ] || awk -v a="$t" -v b="$bestTime" 'BEGIN { exit !(a < b) }'; then
            bestTime=$t
            bestMemory=$m
        fi
    done
    echo "$bestTime $bestMemory"
}

for input in "$gs9" "$work/art.pdf"; do
    read -r oursTime oursMemory < <(best "$conv" call_teskpdf_conv \
        "$(hex "<$conv><-T><$work><-o><$work/ours.pdf><-m><xpdfx=1><-m><xpdfxversion=1a><-M><cmykprofile=$profile><$input>")")
    grep -q "^Result: 0" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
    read -r gsTime gsMemory < <(best gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sColorConversionStrategy=CMYK \
        -sOutputFile="$work/gs.pdf" "$input")
    echo "$(basename "$input"): $(pdfinfo "$input" 2>/dev/null | awk '/^Pages:/ { print $2 }') pages"
    echo "  TeskPDFConv: ${oursTime} s, ${oursMemory} KB"
    echo "  Ghostscript pdfwrite: ${gsTime} s, ${gsMemory} KB"
    awk -v a="$oursTime" -v b="$gsTime" -v c="$oursMemory" -v d="$gsMemory" \
        'BEGIN { printf "  ratios (TeskPDFConv / Ghostscript): time %.2f, memory %.2f\n", a / b, c / d }'
done
