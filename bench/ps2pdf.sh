#!/bin/bash
# Converts PostScript files to PDF with TeskPDFConv and with Ghostscript's pdfwrite, several
# runs each, and prints the best time and the peak memory of each and their ratios.
#
# The files: 500 pages of real line art made by line_art_ps.sh (the Tk logos under different
# transformations) with generated strokes, dashes, fills, even-odd fills and clips; and the
# pdftops -level2 and pdftocairo -ps output of all pages of Ghostscript's colour management
# guide (images as ASCII85 chains with DCT, Flate or LZW), converted in document mode; and
# 200 pages of shadings and patterns: pdftocairo -ps of a page with axial and radial shadings
# and a tiling pattern (shfill with stitched functions, makepattern), and generated pattern
# fills and strokes over paths of many segments; and text with embedded fonts and as outlines
# (the bzip2 manual and zlib's CRC paper through pdftops, repeated to about 300 pages); and
# CID-keyed text (Japanese over a Droid Sans Fallback CIDFont, a growing glyph-directory font);
# and groff's PostScript of 20 manual pages and of about 1,000 pages of plain text (the GPL
# repeated), and pages of one RGB image of 2550 x 3300 and 5100 x 6600 samples (a letter page
# scanned at 300 and 600 dpi, binary samples read by a procedure) and matplotlib's EPS of a
# 2000 x 2000 image (needs python3-matplotlib for /usr/bin/python3), all in document mode.
#
# Usage: bench/ps2pdf.sh [build folder] [runs] [pages]   (defaults: build, 3, 500)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
pages=${3:-500}
conv="$build/bin/TeskPDFConv"
logos=/usr/share/tcltk/tk8.6/images
for needed in "$conv" "$logos/logo.eps" "$logos/pwrdLogo.eps"; do
    [ -e "$needed" ] || { echo "missing: $needed" >&2; exit 1; }
done
guide=/usr/share/doc/ghostscript/GS9_Color_Management.pdf
shadings="$root/tests/data/postscript/patterns/shadings.pdf"
[ -e "$shadings" ] || { echo "missing: $shadings" >&2; exit 1; }
for tool in gs pdftops pdftocairo qpdf; do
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
# Stops the script unless the PostScript file a producer wrote is whole: it ends with %%EOF and
# holds as many %%Page comments as its %%Pages comment says. A producer that fails part way
# (groff after a fatal troff error, pdftops on a damaged page) leaves a cut document, which would
# be measured as if it were the input.
whole_ps() {
    local file=$1 said pages
    tail -c 256 "$file" | grep -q '%%EOF' || { echo "cut short (no %%EOF): $file" >&2; exit 1; }
    said=$(grep -a -m1 '^%%Pages: *[0-9]' "$file" | tr -dc '0-9' || true)
    pages=$(grep -a -c '^%%Page:' "$file" || true)
    if [ -n "$said" ] && [ "$said" != "$pages" ]; then
        echo "cut short ($pages of $said pages): $file" >&2
        exit 1
    fi
}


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
produce pdftops -level2 "$guide" "$work/guide-level2.ps"
whole_ps "$work/guide-level2.ps"
produce pdftocairo -ps "$guide" "$work/guide-cairo.ps"
whole_ps "$work/guide-cairo.ps"
compare "colour management guide, pdftops -level2" "$work/guide-level2.ps" -M psdocument
compare "colour management guide, pdftocairo -ps" "$work/guide-cairo.ps" -M psdocument

# 200 copies of the shading page, through cairo.
qpdf --empty --pages $(for ((p = 0; p < 200; p++)); do echo "$shadings"; done) -- "$work/shadings-200.pdf"
produce pdftocairo -ps "$work/shadings-200.pdf" "$work/shadings-cairo.ps"
whole_ps "$work/shadings-cairo.ps"
compare "shadings and a tiling pattern, pdftocairo -ps, 200 pages" "$work/shadings-cairo.ps" -M psdocument

# Pattern fills over paths of many segments: a tiling pattern fills a 400-point polygon and
# a stroke of a 300-point zigzag; a shading pattern fills a star.
patterns="$work/patterns.ps"
{
    echo "%!PS-Adobe-3.0"
    echo "%%Pages: 200"
    echo "%%BoundingBox: 0 0 612 792"
    echo "/cells << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 24 24] /XStep 24 /YStep 24"
    echo "  /PaintProc { pop 0.2 0.4 0.8 setrgbcolor 0 0 12 12 rectfill 0.9 0.5 0.1 setrgbcolor 12 12 6 0 360 arc fill } >> def"
    echo "/ramp << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 600 0]"
    echo "  /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.9 0.2] /C1 [0.1 0.3 0.7] /N 1 >> /Extend [true true] >> >> def"
    for ((p = 1; p <= 200; p++)); do
        echo "%%Page: $p $p"
        echo "gsave $((p % 30)) rotate cells matrix makepattern grestore setpattern"
        echo "526 400 moveto 1 1 399 { 0.9 mul dup 17 mul sin 40 mul 220 add 1 index cos 1 index mul 306 add"
        echo "  3 -1 roll sin 3 -1 roll mul 400 add lineto } for closepath fill"
        echo "8 setlinewidth 50 100 moveto 1 1 299 { dup 1.7 mul 50 add exch 2 mod 30 mul 80 add lineto } for stroke"
        echo "gsave ramp matrix makepattern setpattern 306 700 translate 80 0 moveto 0 1 9 { pop 144 rotate 80 0 lineto } for"
        echo "closepath fill grestore"
        echo "showpage"
    done
    echo "%%EOF"
} > "$patterns"
compare "pattern fills over many-segment paths, 200 pages" "$patterns" -M psdocument

# Text: pdftops output of the bzip2 manual (seven Type 1 fonts) and of zlib's CRC paper (Type 1
# and Type 42 fonts) repeated to about 300 pages, written with embedded fonts (document mode)
# and as outlines.
for needed in /usr/share/doc/bzip2/manual.pdf.gz /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz; do
    [ -e "$needed" ] || { echo "missing: $needed" >&2; exit 1; }
done
gzip -dc /usr/share/doc/bzip2/manual.pdf.gz > "$work/manual.pdf"
gzip -dc /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz > "$work/crc.pdf"
qpdf --empty --pages $(for ((p = 0; p < 8; p++)); do echo "$work/manual.pdf"; done) -- "$work/manual-8.pdf"
qpdf --empty --pages $(for ((p = 0; p < 10; p++)); do echo "$work/crc.pdf"; done) -- "$work/crc-10.pdf"
produce pdftops -level2 "$work/manual-8.pdf" "$work/manual-8.ps"
produce pdftops -level3 "$work/crc-10.pdf" "$work/crc-10.ps"
whole_ps "$work/manual-8.ps"
whole_ps "$work/crc-10.ps"
compare "text, bzip2 manual x8 (304 pages), embedded fonts" "$work/manual-8.ps" -M psdocument
compare "text, bzip2 manual x8 (304 pages), outlines" "$work/manual-8.ps"
compare "text, CRC paper x10 (290 pages), embedded fonts" "$work/crc-10.ps" -M psdocument
compare "text, CRC paper x10 (290 pages), outlines" "$work/crc-10.ps"

# CID-keyed text: Japanese kana and kanji in Shift-JIS and UTF-16 over a Japan1 CIDFont made
# from Droid Sans Fallback, and DejaVu Sans as a glyph-directory CIDFont that gains glyphs
# from page to page; 300 pages each.
probe="$build/tests/tools/teskprobe"
droid=/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
for needed in "$probe" "$droid" "$dejavu"; do
    [ -e "$needed" ] || { echo "missing: $needed" >&2; exit 1; }
done
japanese="$work/japanese.ps"
text='ひらがなとカタカナと漢字の文章です。日本語の組版を試験します。'
sjis=$(printf '%s' "$text" | iconv -t CP932 | od -An -tx1 | tr -d ' \n')
utf16=$(printf '%s' "$text" | iconv -t UTF-16BE | od -An -tx1 | tr -d ' \n')
{
    echo "%!PS-Adobe-3.0"
    "$probe" cidfont2 "$droid" Droid --cidmap string --ordering Japan1
    echo "/J1 /90ms-RKSJ-H [/Droid /CIDFont findresource] composefont pop"
    echo "/J2 /UniJIS-UCS2-H [/Droid /CIDFont findresource] composefont pop"
    for ((p = 1; p <= 300; p++)); do
        echo "%%Page: $p $p"
        echo "/J1 14 selectfont 700 -40 100 { 30 exch moveto <$sjis> show } for"
        echo "/J2 14 selectfont 690 -40 90 { 30 exch moveto <$utf16> show } for showpage"
    done
} > "$japanese"
compare "CID text, Japanese over Droid Sans Fallback, 300 pages" "$japanese" -M psdocument

directory="$work/directory.ps"
{
    echo "%!PS-Adobe-3.0"
    "$probe" cidfont2 "$dejavu" DD --cidmap string --directory --names2unicode
    echo "/DD /CIDFont findresource /GlyphDirectory get /dir exch def /held 100 dict def"
    echo "36 1 135 { dup dir exch known { dup dir exch get held 3 1 roll put } { pop } ifelse } for"
    echo "held { pop dir exch undef } forall"
    echo "/T /Identity-H [/DD /CIDFont findresource] composefont pop"
    for ((p = 1; p <= 300; p++)); do
        g=$((36 + (p - 1) % 100))
        echo "%%Page: $p $p"
        echo "held $g known { dir $g held $g get put } if"
        echo "/T 12 selectfont 700 -20 100 { 30 exch moveto <$(for ((k = 36; k <= g && k < 76; k++)); do printf '%04x' $k; done)> show } for showpage"
    done
} > "$directory"
compare "CID text, DejaVu Sans glyph directory growing per page, 300 pages" "$directory" -M psdocument

# groff text: 20 manual pages (those installed of the list) and the GPL 127 times (about 1,000
# pages), in document mode (text as fonts). Only pages written with the man macros are taken:
# a page of the mdoc macros (ssh's) in the -man stream sends troff into a loop on the next page,
# which stops groff with a fatal error (and, under pipefail, this script).
command -v groff >/dev/null || { echo "missing: groff" >&2; exit 1; }
manpages=()
for page in bash groff gcc ls cp tar find grep sed gzip make perl ssh curl git tail head sort wc qpdf gs xargs diff less; do
    file=/usr/share/man/man1/$page.1.gz
    if [ -e "$file" ] && ! zgrep -q '^\.Dd' "$file" && [ ${#manpages[@]} -lt 20 ]; then
        manpages+=("$file")
    fi
done
zcat "${manpages[@]}" > "$work/man.1"
produce sh -c 'groff -man -Tps "$1" > "$2"' sh "$work/man.1" "$work/man.ps"
whole_ps "$work/man.ps"
for ((k = 0; k < 127; k++)); do cat /usr/share/common-licenses/GPL-3; done > "$work/text.txt"
produce sh -c 'groff -Tps "$1" > "$2"' sh "$work/text.txt" "$work/text.ps"
whole_ps "$work/text.ps"
compare "text, groff, 20 manual pages ($(grep -c '^%%Page:' "$work/man.ps") pages)" "$work/man.ps" -M psdocument
compare "text, groff, the GPL x127 ($(grep -c '^%%Page:' "$work/text.ps") pages)" "$work/text.ps" -M psdocument

# One page of one RGB image read from the program text, at 300 and 600 dpi of a letter page.
for size in "2550 3300" "5100 6600"; do
    python3 "$root/bench/image_ps.py" $size > "$work/image.ps"
    compare "image, ${size/ /x} RGB samples on one page" "$work/image.ps" -M psdocument
done

# matplotlib's EPS of a 2000 x 2000 image (imshow without interpolation keeps every sample).
produce /usr/bin/python3 -c "
import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt
import numpy as np
x = np.linspace(0, 8 * np.pi, 2000)
noise = np.random.default_rng(1).standard_normal((2000, 2000))
plt.figure(figsize=(8, 8), dpi=250)
plt.imshow(np.sin(x)[None, :] * np.cos(x)[:, None] + 0.3 * noise, cmap='viridis', interpolation='none')
plt.savefig('$work/imshow.eps')
"
tail -c 64 "$work/imshow.eps" | grep -q showpage || { echo "cut short (no showpage at its end): $work/imshow.eps" >&2; exit 1; }
compare "image, matplotlib EPS of a 2000x2000 imshow" "$work/imshow.eps" -M psdocument
