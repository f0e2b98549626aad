#!/bin/bash
# Writes to standard output a PostScript file of PAGES pages of real line art: the Tk logos
# under different transformations, with generated strokes, dashes, fills, even-odd fills and
# clips. Used by ps2pdf.sh and render_pages.sh.
#
# Usage: bench/line_art_ps.sh [pages]   (default 500)
set -euo pipefail

pages=${1:-500}
logos=/usr/share/tcltk/tk8.6/images

# An EPS drawn inside save/restore, its showpage disabled, its leftovers cleared.
embed() {
    echo "/EpsSave save def count /EpsCount exch def /showpage {} def"
    echo "$2"
    grep -av '^%%HiResBoundingBox' "$1"
    echo "count EpsCount sub {pop} repeat EpsSave restore"
}

echo "%!PS-Adobe-3.0"
echo "%%Pages: $pages"
for ((p = 1; p <= pages; p++)); do
    echo "%%Page: $p $p"
    angle=$((p * 7 % 360))
    scale=$(awk -v p="$p" 'BEGIN { printf "%.3f", 0.5 + (p % 5) * 0.2 }')
    embed "$logos/logo.eps" "100 400 translate $angle rotate $scale $scale scale"
    embed "$logos/pwrdLogo.eps" "300 100 translate $((360 - angle)) rotate 0.8 $scale scale"
    # Generated line art: a fan of dashed strokes, a clipped grid and even-odd stars.
    echo "gsave 0.$((p % 10)) 0.3 0.6 setrgbcolor 1.5 setlinewidth [6 3] $((p % 9)) setdash 1 setlinejoin"
    echo "0 5 175 { gsave 450 600 translate rotate 0 0 moveto 120 0 lineto stroke grestore } for grestore"
    echo "gsave 380 250 200 200 rectclip 0.1 0.1 0.8 0.05 setcmykcolor"
    echo "370 10 590 { dup 240 moveto 60 rlineto } for 240 10 460 { 370 exch moveto 230 0 rlineto } for stroke grestore"
    echo "gsave 0.7 setgray 480 760 translate 0 1 20 { pop 40 0 moveto 144 rotate 40 0 lineto } for closepath eofill grestore"
    echo "gsave 1 0 0 setrgbcolor 50 700 40 0 360 arc fill 0 setgray 3 setlinewidth 50 700 60 30 300 arcn stroke grestore"
    echo "showpage"
done
echo "%%EOF"
