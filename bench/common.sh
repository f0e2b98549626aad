# Helpers of the benchmark scripts; sourced, with $runs and $work set by the caller.

# Runs a producer with its output and messages kept in $work/producer.log: on failure they are
# shown and the script stops.
produce() {
    "$@" > "$work/producer.log" 2>&1 || { cat "$work/producer.log" >&2; echo "failed: $*" >&2; exit 1; }
}

# The hex form of a text, as TeskPDFConv takes its option list.
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# Runs the command $runs times and prints its best wall time in seconds and its largest peak
# memory in KiB ("TIME KIB"). The last run's output is in $work/run.log.
best() {
    local bestTime="" peak=0
    for ((r = 0; r < runs; r++)); do
        local start end kib
        start=$(date +%s.%N)
        /usr/bin/time -f %M -o "$work/time.txt" "$@" > "$work/run.log" 2>&1 ||
            { cat "$work/run.log" >&2; echo "failed: $*" >&2; exit 1; }
        end=$(date +%s.%N)
        kib=$(tail -n 1 "$work/time.txt")
        [ "$kib" -gt "$peak" ] && peak=$kib
        bestTime=$(awk -v a="$bestTime" -v s="$start" -v e="$end" 'BEGIN { t = e - s; if (a == "" || t < a) a = t; printf "%.3f", a }')
    done
    echo "$bestTime $peak"
}

# Sets the array `pdfs` to the given PDF files that are installed, the gzip-compressed ones
# unpacked into $work; a missing one is reported and skipped.
installed_pdfs() {
    pdfs=()
    local src n=0
    for src in "$@"; do
        [ -e "$src" ] || { echo "skipped (not installed): $src" >&2; continue; }
        n=$((n + 1))
        case "$src" in
            *.gz) gzip -dc "$src" > "$work/src$n.pdf"; pdfs+=("$work/src$n.pdf") ;;
            *) pdfs+=("$src") ;;
        esac
    done
}

# Writes $work/all.pdf: PAGES pages (default 1000) of real PDF files (installed manuals and
# examples, joined by qpdf and repeated as needed). Needs qpdf.
text_pages_pdf() {
    local pages=${1:-1000} f total=0
    installed_pdfs \
        /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz \
        /usr/share/doc/bzip2/manual.pdf.gz \
        /usr/share/doc/groff-base/pdf/pdfmark.pdf.gz \
        /usr/share/doc/groff-base/examples/mom/*.pdf.gz \
        /usr/share/doc/ghostscript/GS9_Color_Management.pdf
    local files=("${pdfs[@]}") list=()
    while [ "$total" -lt "$pages" ]; do
        for f in "${files[@]}"; do
            list+=("$f")
            total=$((total + $(qpdf --show-npages "$f")))
            [ "$total" -ge "$pages" ] && break
        done
    done
    qpdf --empty --pages "${list[@]}" -- "$work/joined.pdf"
    qpdf --empty --pages "$work/joined.pdf" "1-$pages" -- "$work/all.pdf"
}

# Runs the commands held by the arrays named $1 and $2 by turns, $runs times each, and prints for each its best
# wall time and best CPU time (user + system) in seconds and its largest peak memory in KiB
# ("WALL1 CPU1 KIB1 WALL2 CPU2 KIB2"): taken by turns, both meet the same load of a shared
# machine. The last run's output of each is in $work/run1.log and $work/run2.log.
best_alternating() {
    local -n first=$1 second=$2
    local wall=("" "") cpu=("" "") peak=(0 0) r i
    for ((r = 0; r < runs; r++)); do
        for i in 0 1; do
            local cmd=("${first[@]}")
            [ "$i" -eq 1 ] && cmd=("${second[@]}")
            local start end
            start=$(date +%s.%N)
            /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "${cmd[@]}" > "$work/run$((i + 1)).log" 2>&1 ||
                { cat "$work/run$((i + 1)).log" >&2; echo "failed: ${cmd[*]}" >&2; exit 1; }
            end=$(date +%s.%N)
            local u s kib
            read -r u s kib < <(tail -n 1 "$work/time.txt")
            [ "$kib" -gt "${peak[i]}" ] && peak[i]=$kib
            wall[i]=$(awk -v a="${wall[i]}" -v t="$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
                'BEGIN { if (a == "" || t < a) a = t; printf "%.3f", a }')
            cpu[i]=$(awk -v a="${cpu[i]}" -v t="$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')" \
                'BEGIN { if (a == "" || t < a) a = t; printf "%.3f", a }')
        done
    done
    echo "${wall[0]} ${cpu[0]} ${peak[0]} ${wall[1]} ${cpu[1]} ${peak[1]}"
}

# Prints the figures of best_alternating for "ours" and a peer, with the ratios.
print_pair() {
    local oursName=$1 peerName=$2 w1 c1 k1 w2 c2 k2
    read -r w1 c1 k1 w2 c2 k2 <<< "$3"
    printf '%-22s %s s wall, %s s CPU, %s KiB\n' "$oursName:" "$w1" "$c1" "$k1"
    printf '%-22s %s s wall, %s s CPU, %s KiB\n' "$peerName:" "$w2" "$c2" "$k2"
    awk -v a="$w1" -v b="$w2" -v c="$c1" -v d="$c2" -v e="$k1" -v f="$k2" \
        'BEGIN { printf "ratio wall %.2f, CPU %.2f, memory %.2f\n", a / b, c / d, e / f }'
}

# The start of the text benchmarks, called with the program's name under bench/, a name for
# the work folder and the script's arguments ([bench build folder] [runs] [pages]; defaults
# $root/build-bench, 3, 1000): sets $program, $runs and $pages, checks that the program was
# built and that qpdf, pdftotext and /usr/bin/time are there, makes $work (removed on exit)
# and writes the pages of text_pages_pdf into it.
text_bench_setup() {
    local name=$1 folder=$2 build=${3:-$root/build-bench} tool
    runs=${4:-3}
    pages=${5:-1000}
    program="$build/bench/$name"
    [ -x "$program" ] || { echo "missing: $program (configure with -DTESK_BUILD_BENCH=ON)" >&2; exit 1; }
    for tool in qpdf pdftotext; do
        command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
    done
    [ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
    work=$(mktemp -d "${TMPDIR:-/tmp}/$folder.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    text_pages_pdf "$pages"
}
