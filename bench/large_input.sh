#!/bin/bash
# Large inputs and start-up, TeskPDFConv beside its peers, CPU time (user + system) of runs
# taken by turns (each pair held to the cores in $TASKSET, default 4,5), least of RUNS each:
#  - the first and the last page of a 1 GB PDF (86 pages, each a 12 MB RGB image of noise
#    stored unfiltered, made at run time) to PNG at 72 dpi, beside `mutool draw`; also how
#    many bytes the run wrote (/proc/PID/io's wchar: a copy of the input would show);
#  - pages 1-100 of a 2,000-page PDF (installed manuals joined by qpdf) beside the same 100
#    pages as a file of their own, both ours, to PNG at 72 dpi on one thread and to PDF;
#  - start-up: a one-page PDF to PNG at 72 dpi beside `mutool draw -c rgba`, and to PDF beside
#    `qpdf` (a plain rewrite), RUNS batches of 20 runs each.
#
# Usage: bench/large_input.sh [build folder] [runs]   (defaults: build, 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
conv="$build/bin/TeskPDFConv"
[ -x "$conv" ] || { echo "missing: $conv" >&2; exit 1; }
for tool in mutool qpdf strace /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
pin=(taskset -c "${TASKSET:-4,5}")

work=$(mktemp -d "${TMPDIR:-/tmp}/large-input.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"
export TESKPDFCONV_RENDER_THREADS=1

conv_cmd() { echo "$conv" call_teskpdf_conv "$(hex "<TeskPDFConv>$1")"; }

/usr/bin/python3 - "$work/large.pdf" <<'PYEOF'
import os, sys
side, pages = 2000, 86
out = open(sys.argv[1], "wb")
offsets = {}
def obj(n, body):
    offsets[n] = out.tell()
    out.write(b"%d 0 obj\n" % n + body + b"\nendobj\n")
out.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
kids = b" ".join(b"%d 0 R" % (10 + 3 * i) for i in range(pages))
obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
obj(2, b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages)
content = b"q 540 0 0 540 36 126 cm /Im1 Do Q 0 0 m 612 792 l S"
for i in range(pages):
    n = 10 + 3 * i
    obj(n, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 %d 0 R >> >> /Contents %d 0 R >>" % (n + 1, n + 2))
    samples = os.urandom(side * side * 3)
    obj(n + 1, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>\nstream\n" % (side, side, len(samples)) + samples + b"\nendstream")
    obj(n + 2, b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
last = max(offsets)
xref = out.tell()
out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (last + 1))
for n in range(1, last + 1):
    out.write(b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n")
out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (last + 1, xref))
PYEOF
echo "1 GB PDF: $(stat -c %s "$work/large.pdf") bytes, 86 pages"

# Bytes a command wrote to files and pipes: the sum of what its write, pwrite, copy_file_range,
# sendfile and splice calls returned (strace, not timed); a copy of the input would show.
written() {
    strace -f -qq -e trace=write,pwrite64,writev,copy_file_range,sendfile,splice -e signal=none \
        -o "$work/strace.txt" "$@" > /dev/null 2>&1 || true
    awk -F'= ' '/= [0-9]+$/ { sum += $NF } END { printf "%d\n", sum }' "$work/strace.txt"
}

for page in 1 86; do
    ours=("${pin[@]}" $(conv_cmd "<-M><genpnga><-M><pdfpagerange=$page><-d><72><-o><$work/ours><$work/large.pdf>"))
    peer=("${pin[@]}" mutool draw -q -r 72 -o "$work/peer.png" "$work/large.pdf" "$page")
    echo "== page $page of the 1 GB PDF to PNG at 72 dpi"
    print_pair TeskPDFConv "mutool draw" "$(best_alternating ours peer)"
    echo "bytes written: ours $(written "${ours[@]}"), mutool $(written "${peer[@]}")"
done
rm -f "$work/large.pdf"

text_pages_pdf 2000
qpdf --empty --pages "$work/all.pdf" 1-100 -- "$work/first100.pdf"
echo "2,000-page PDF: $(stat -c %s "$work/all.pdf") bytes; its first 100 pages: $(stat -c %s "$work/first100.pdf") bytes"
# Runs of a few hundredths of a second sit near the 10 ms steps of the CPU times: such a
# sample is a batch of runs (20 for a start, 5 for 100 pages to PDF), its figures the batch's.
batch5=(sh -c 'for i in 1 2 3 4 5; do "$@" > /dev/null 2>&1 || exit 1; done' sh)
batch20=(sh -c 'for i in $(seq 20); do "$@" > /dev/null 2>&1 || exit 1; done' sh)
for output in png pdf; do
    if [ "$output" = png ]; then
        big=("${pin[@]}" $(conv_cmd "<-M><genpnga><-M><pdfpagerange=1,100><-d><72><-o><$work/big><$work/all.pdf>"))
        own=("${pin[@]}" $(conv_cmd "<-M><genpnga><-d><72><-o><$work/own><$work/first100.pdf>"))
    else
        big=("${pin[@]}" "${batch5[@]}" $(conv_cmd "<-M><pdfpagerange=1,100><-o><$work/big.pdf><$work/all.pdf>"))
        own=("${pin[@]}" "${batch5[@]}" $(conv_cmd "<-o><$work/own.pdf><$work/first100.pdf>"))
    fi
    echo "== pages 1-100 to $output: in the 2,000-page file against their own file$([ "$output" = pdf ] && echo " (5 runs a sample)")"
    print_pair "2,000-page file" "own file" "$(best_alternating big own)"
done

qpdf --empty --pages "$work/all.pdf" 1 -- "$work/one.pdf"
ours=("${pin[@]}" "${batch20[@]}" $(conv_cmd "<-M><genpnga><-d><72><-o><$work/one><$work/one.pdf>"))
# The same image from both: ours has an alpha channel and a transparent background, which
# mutool gives with -c rgba (its default is RGB on white, a quarter fewer bytes to encode).
peer=("${pin[@]}" "${batch20[@]}" mutool draw -q -r 72 -c rgba -o "$work/one-peer.png" "$work/one.pdf")
echo "== start-up: one page to PNG at 72 dpi, with alpha (20 runs a sample)"
print_pair TeskPDFConv "mutool draw" "$(best_alternating ours peer)"
ours=("${pin[@]}" "${batch20[@]}" $(conv_cmd "<-o><$work/one-out.pdf><$work/one.pdf>"))
peer=("${pin[@]}" "${batch20[@]}" qpdf "$work/one.pdf" "$work/one-qpdf.pdf")
echo "== start-up: one page to PDF (20 runs a sample)"
print_pair TeskPDFConv qpdf "$(best_alternating ours peer)"
