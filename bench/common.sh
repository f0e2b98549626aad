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
