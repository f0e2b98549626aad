# Helpers of the benchmark scripts; sourced, with $runs and $work set by the caller.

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
