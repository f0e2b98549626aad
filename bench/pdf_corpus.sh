#!/bin/bash
# Every page of a set of real PDF files (those the installed Debian packages ship under
# /usr/share/doc, unpacked when compressed, at most MAX files in name order) to PNG at 72 and
# 150 dpi with TeskPDFConv on one thread (TESKPDFCONV_RENDER_THREADS=1) beside `mutool draw`,
# the text of every file (`pdf_text_count`, the content interpreter onto a counting device)
# beside pdftotext, and the start-up: a one-page file to PNG at 72 dpi beside mutool.
# Each pair runs by turns, RUNS times per file; a program's figure for a file is its least CPU
# time (user + system) and its largest peak memory, and the sums over the files and the
# per-file median of the CPU ratios are printed. A file that either program fails on (exit
# status other than 0) is reported and left out of the figures of that pair.
#
# Usage: bench/pdf_corpus.sh [build folder] [bench build folder] [runs] [max files]
#        (defaults: build, build-bench, 3, 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
benchBuild=${2:-$root/build-bench}
runs=${3:-3}
maxFiles=${4:-60}
conv="$build/bin/TeskPDFConv"
textCount="$benchBuild/bench/pdf_text_count"
[ -x "$conv" ] || { echo "missing: $conv" >&2; exit 1; }
[ -x "$textCount" ] || { echo "missing: $textCount (configure with -DTESK_BUILD_BENCH=ON)" >&2; exit 1; }
for tool in mutool pdftotext qpdf; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pdf-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"
export TESKPDFCONV_RENDER_THREADS=1 QT_QPA_PLATFORM=offscreen

# The corpus: files qpdf reads without error, so that both programs get sound input.
files=()
n=0
while IFS= read -r src; do
    [ "${#files[@]}" -ge "$maxFiles" ] && break
    n=$((n + 1))
    case "$src" in
        *.gz) gzip -dc "$src" > "$work/c$n.pdf" 2>/dev/null || continue; file="$work/c$n.pdf" ;;
        *) file=$src ;;
    esac
    qpdf --check "$file" >/dev/null 2>&1 || continue
    files+=("$file")
done < <(find /usr/share/doc -name '*.pdf' -o -name '*.pdf.gz' | LC_ALL=C sort)
[ "${#files[@]}" -gt 0 ] || { echo "no PDF files under /usr/share/doc" >&2; exit 1; }
echo "${#files[@]} files, $(for f in "${files[@]}"; do qpdf --show-npages "$f"; done | awk '{ s += $1 } END { print s }') pages; least CPU of $runs runs by turns"

# Least CPU time (user + system) and largest peak memory of $runs runs of the two commands
# held by the arrays named $1 and $2, taken by turns: "CPU1 KIB1 CPU2 KIB2"; "fail" when a
# run of either exits with another status than 0.
cpu_pair() {
    local -n one=$1 two=$2
    local cpu=("" "") peak=(0 0) r i
    for ((r = 0; r < runs; r++)); do
        for i in 0 1; do
            local cmd=("${one[@]}")
            [ "$i" -eq 1 ] && cmd=("${two[@]}")
            rm -rf "$work/out" && mkdir -p "$work/out"
            /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "${cmd[@]}" > "$work/run$i.log" 2>&1 || { echo fail; return; }
            local u s kib
            read -r u s kib < <(tail -n 1 "$work/time.txt")
            [ "$kib" -gt "${peak[i]}" ] && peak[i]=$kib
            cpu[i]=$(awk -v a="${cpu[i]}" -v u="$u" -v s="$s" 'BEGIN { t = u + s; if (a == "" || t < a) a = t; printf "%.3f", a }')
        done
    done
    echo "${cpu[0]} ${peak[0]} ${cpu[1]} ${peak[1]}"
}

# Runs the pairs made by the function named $1 (called with a file, it sets the arrays ours
# and peer) over the corpus and prints the sums, the ratio of the sums and the median ratio.
corpus() {
    local make=$1 label=$2 peerName=$3 f figures ratios=() s1=0 s2=0 m1=0 m2=0 c1 k1 c2 k2 left=0
    for f in "${files[@]}"; do
        "$make" "$f"
        figures=$(cpu_pair ours peer)
        if [ "$figures" = fail ]; then
            echo "  left out (a program failed): $f" >&2
            left=$((left + 1))
            continue
        fi
        read -r c1 k1 c2 k2 <<< "$figures"
        s1=$(awk -v a="$s1" -v b="$c1" 'BEGIN { printf "%.3f", a + b }')
        s2=$(awk -v a="$s2" -v b="$c2" 'BEGIN { printf "%.3f", a + b }')
        [ "$k1" -gt "$m1" ] && m1=$k1
        [ "$k2" -gt "$m2" ] && m2=$k2
        ratios+=("$(awk -v a="$c1" -v b="$c2" 'BEGIN { printf "%.3f", a / (b > 0.001 ? b : 0.001) }')")
    done
    local median
    median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    printf '%-24s CPU %8s s against %s %8s s: %.2f (per-file median %.2f); peak %s KiB against %s KiB (%.2f)%s\n' \
        "$label" "$s1" "$peerName" "$s2" "$(awk -v a="$s1" -v b="$s2" 'BEGIN { print a / b }')" "$median" \
        "$m1" "$m2" "$(awk -v a="$m1" -v b="$m2" 'BEGIN { print a / b }')" \
        "$([ "$left" -gt 0 ] && echo ", $left files left out")"
}

png_at() { # FILE with $dpi
    ours=("$conv" call_teskpdf_conv "$(hex "<$conv><-M><genpnga><-d><$dpi><-o><$work/out/t><$1>")")
    peer=(mutool draw -q -r "$dpi" -o "$work/out/m%d.png" "$1")
}
text_of() { # FILE
    ours=("$textCount" "$1")
    peer=(pdftotext "$1" "$work/out/t.txt")
}

for dpi in 72 150; do
    corpus png_at "PNG at $dpi dpi, 1 thread" mutool
done
corpus text_of "text" pdftotext

# Start-up: the first page of the smallest file of the corpus.
smallest=
for f in "${files[@]}"; do
    if [ -z "$smallest" ] || [ "$(stat -c %s "$f")" -lt "$(stat -c %s "$smallest")" ]; then smallest=$f; fi
done
qpdf --empty --pages "$smallest" 1 -- "$work/one.pdf"
files=("$work/one.pdf")
runs=$((runs * 3))
dpi=72
corpus png_at "one page at 72 dpi" mutool
