#!/bin/bash
# PostScript output of real PDF files joined into one (about 230 pages): TeskPDFConv
# (-m prewrite) beside pdftops -level2, several runs each, and Ghostscript's ps2write once;
# prints the best times, the peak memory and the ratios.
#
# Usage: bench/ps_output.sh [build folder] [runs]   (defaults: build, 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
conv="$build/bin/TeskPDFConv"
[ -x "$conv" ] || { echo "missing: $conv" >&2; exit 1; }
for tool in gs qpdf pdftops; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ps-output-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"

"$root/bench/joined_docs.sh" "$work/all.pdf"
all="$work/all.pdf"
count=$(qpdf --show-npages "$all")

read -r oursTime oursKib <<< "$(best "$conv" call_teskpdf_conv "$(hex "<$conv><-o><$work/ours.ps><-m><prewrite><$all>")")"
grep -q '^Ok' "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
read -r popplerTime popplerKib <<< "$(best pdftops -level2 "$all" "$work/poppler.ps")"
runs=1
read -r gsTime gsKib <<< "$(best gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ps2write -sOutputFile="$work/gs.ps" "$all")"

echo "pages: $count"
printf '%-22s %8s s %10s KiB %12s bytes\n' "TeskPDFConv prewrite" "$oursTime" "$oursKib" "$(stat -c %s "$work/ours.ps")"
printf '%-22s %8s s %10s KiB %12s bytes\n' "pdftops -level2" "$popplerTime" "$popplerKib" "$(stat -c %s "$work/poppler.ps")"
printf '%-22s %8s s %10s KiB %12s bytes\n' "gs ps2write (1 run)" "$gsTime" "$gsKib" "$(stat -c %s "$work/gs.ps")"
awk -v a="$oursTime" -v b="$popplerTime" -v c="$gsTime" -v m="$oursKib" -v n="$popplerKib" 'BEGIN {
    printf "time ratio to pdftops: %.2f, to ps2write: %.2f; memory ratio to pdftops: %.2f\n", a / b, a / c, m / n }'
