#!/bin/bash
# Long PostScript jobs, about 10,000 pages each, converted to PDF by TeskPDFConv and by
# Ghostscript's pdfwrite, the two run by turns: CPU time (user + system) and peak memory
# (/usr/bin/time) of every run, printed as the least, the median and the largest, the ratios
# of the medians, and the median of the ratios run by run. The inputs are made at run time
# (none is stored):
#   - page mode (text as outlines): enscript of the GPL 1,010 times (10,011 pages of Courier)
#     and groff -ms of the GPL 1,250 times (10,000 pages);
#   - document mode (-M psdocument, text as fonts): groff of the GPL 1,272 times (10,003 pages).
# PAGES scales the copies (default 10000); 1000 gives the same jobs at a tenth of the length,
# so that growth per page shows.
#
# Usage: bench/long_jobs.sh [build folder] [runs] [pages]   (defaults: build, 3, 10000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
pages=${3:-10000}
conv="$build/bin/TeskPDFConv"
gpl=/usr/share/common-licenses/GPL-3
for needed in "$conv" "$gpl"; do
    [ -e "$needed" ] || { echo "missing: $needed" >&2; exit 1; }
done
for tool in gs groff enscript; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/long-jobs.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"


# Copies of the GPL for the three jobs, scaled from the 10,000-page counts.
copies() { echo $((($1 * pages + 9999) / 10000)); }

for ((k = 0; k < $(copies 1010); k++)); do cat "$gpl"; done > "$work/enscript.txt"
produce enscript -q -p "$work/enscript.ps" "$work/enscript.txt"

for ((k = 1; k <= $(copies 1250); k++)); do
    echo ".NH"
    echo "Copy $k"
    awk '/^[ \t]*$/ { print ".PP"; next } { sub(/^[ \t]+/, ""); if ($0 ~ /^[.'"'"']/) $0 = "\\&" $0; print }' "$gpl"
done > "$work/gpl.ms"
produce sh -c 'groff -ms -Tps "$1" > "$2"' sh "$work/gpl.ms" "$work/groff-ms.ps"

for ((k = 0; k < $(copies 1272); k++)); do cat "$gpl"; done > "$work/text.txt"
produce sh -c 'groff -Tps "$1" > "$2"' sh "$work/text.txt" "$work/groff.ps"

# run NAME COMMAND...: one run, its CPU seconds and peak KiB appended to $work/NAME.
run() {
    local name=$1 u s kib
    shift
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" > "$work/run.log" 2>&1 ||
        { cat "$work/run.log" >&2; echo "failed: $*" >&2; exit 1; }
    read -r u s kib < <(tail -n 1 "$work/time.txt")
    awk -v u="$u" -v s="$s" -v k="$kib" 'BEGIN { printf "%.2f %d\n", u + s, k }' >> "$work/$name"
}

# spread FILE COLUMN: "least median largest" of the column.
spread() {
    sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%s %s %s\n", v[1], m, v[NR] }'
}

compare() {
    local label=$1 file=$2
    shift 2
    rm -f "$work/ours" "$work/peer"
    for ((r = 0; r < runs; r++)); do
        run ours "$conv" call_teskpdf_conv "$(hex "<$conv><-T><$work><-o><$work/out.pdf>$*<$file>")"
        grep -q "^Result: 0" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
        local ourSize
        ourSize=$(stat -c %s "$work/out.pdf")
        run peer gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/gs.pdf" "$file"
    done
    local oc op pc pp
    read -r -a oc < <(spread "$work/ours" 1)
    read -r -a op < <(spread "$work/ours" 2)
    read -r -a pc < <(spread "$work/peer" 1)
    read -r -a pp < <(spread "$work/peer" 2)
    echo "$label ($(grep -c '^%%Page:' "$file") pages)"
    printf '  TeskPDFConv: CPU %s s (%s-%s), peak %s KiB (%s-%s), %s bytes\n' "${oc[1]}" "${oc[0]}" "${oc[2]}" \
        "${op[1]}" "${op[0]}" "${op[2]}" "$ourSize"
    printf '  pdfwrite:    CPU %s s (%s-%s), peak %s KiB (%s-%s), %s bytes\n' "${pc[1]}" "${pc[0]}" "${pc[2]}" \
        "${pp[1]}" "${pp[0]}" "${pp[2]}" "$(stat -c %s "$work/gs.pdf")"
    awk -v a="${oc[1]}" -v b="${pc[1]}" -v c="${op[1]}" -v d="${pp[1]}" \
        'BEGIN { printf "  ratio of the medians: CPU %.2f, peak memory %.2f\n", a / b, c / d }'
    # Each run of ours against the peer's run next to it: this machine's speed moves by a
    # quarter over minutes, which a pair taken together mostly shares.
    paste -d' ' "$work/ours" "$work/peer" | awk '{ printf "%.3f\n", $1 / $3 }' > "$work/turns"
    local tr
    read -r -a tr < <(spread "$work/turns" 1)
    printf '  CPU ratio by turns: median %s (%s-%s)\n' "${tr[1]}" "${tr[0]}" "${tr[2]}"
}

compare "page mode, enscript" "$work/enscript.ps"
compare "page mode, groff -ms" "$work/groff-ms.ps"
compare "document mode, groff" "$work/groff.ps" "<-M><psdocument>"
