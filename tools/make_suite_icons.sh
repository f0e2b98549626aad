#!/bin/sh
# Draws the suite's own icons (ImageMagick): for the suite and each product of the built-in
# catalogue, a rounded square in the product's colour with its initial, at 96 and 256 pixels.
# The results are committed in apps/suite/ui/icons; run again after changing this script.
set -eu
out="$(dirname "$0")/../apps/suite/ui/icons"
font=/usr/share/fonts/truetype/lato/Lato-Light.ttf
mkdir -p "$out"
draw() { # id colour letter
    for size in 96 256; do
        r=$((size / 5))
        m=$((size / 16))
        convert -size ${size}x${size} xc:none -fill "$2" \
            -draw "roundrectangle $m,$m $((size - m - 1)),$((size - m - 1)) $r,$r" \
            -font "$font" -pointsize $((size * 11 / 20)) -fill white -gravity center -annotate +0+0 "$3" \
            -strip -define png:exclude-chunks=date,time "$out/$1-$size.png"
    done
}
draw suite '#646363' S
draw teskdesigner '#c0392b' D
draw teskpdf '#e67e22' P
draw teskphoto '#2980b9' F
draw teskmovie '#8e44ad' M
draw teskcalc '#27ae60' C
draw teskimpose '#16a085' I
draw teskposterize '#d35400' Z
draw tesklisting '#7f8c8d' L
draw teskvector '#f39c12' V
draw teskteam '#2c3e50' T
draw teskcloud '#3498db' W
