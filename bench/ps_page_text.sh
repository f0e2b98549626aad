#!/bin/bash
# Text of PostScript jobs converted to PDF without document mode (every glyph written as its
# outline): CPU time (user + system, best of the runs), peak memory and output size of
# TeskPDFConv, against Ghostscript's pdfwrite keeping the fonts and with -dNoOutputFonts (which
# writes outlines too). The three programs run by turns on each file.
#
# The files: a LaTeX article through dvips (the GPL ten times in sections with equations and
# three type styles, about 120 pages), groff -ms of the GPL 36 times (about 290 pages) and
# enscript of the GPL 40 times (about 400 pages of Courier).
#
# Usage: bench/ps_page_text.sh [build folder] [runs]   (defaults: build, 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
conv="$build/bin/TeskPDFConv"
gpl=/usr/share/common-licenses/GPL-3
for needed in "$conv" "$gpl"; do
    [ -e "$needed" ] || { echo "missing: $needed" >&2; exit 1; }
done
for tool in gs latex dvips groff enscript; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ps-page-text.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"


# The GPL's paragraphs as LaTeX, ten times, in sections with an equation every 20 paragraphs.
/usr/bin/python3 - "$gpl" > "$work/article.tex" <<'EOF'
import sys
paras = [p.strip() for p in open(sys.argv[1]).read().split('\n\n') if p.strip()]
def esc(s):
    for a, b in [('\\', '\\textbackslash{}'), ('&', '\\&'), ('%', '\\%'), ('$', '\\$'), ('#', '\\#'),
                 ('_', '\\_'), ('{', '\\{'), ('}', '\\}'), ('~', '\\~{}'), ('^', '\\^{}'),
                 ('<', '\\textless{}'), ('>', '\\textgreater{}')]:
        s = s.replace(a, b)
    return s
print('\\documentclass{article}\\usepackage{amsmath}\\begin{document}')
print('\\title{A Long Article}\\author{Someone}\\maketitle')
for k in range(10):
    print('\\section{Copy %d}' % (k + 1))
    for i, p in enumerate(paras):
        if i % 15 == 0:
            print('\\subsection{Part %d}' % i)
        print(esc(' '.join(p.split())) + '\n')
        if i % 20 == 5:
            print('\\begin{equation} \\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}, \\quad '
                  '\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6} \\end{equation}')
            print('\\emph{An emphasised remark} and \\textbf{a bold one}, with \\texttt{typewriter text}.\n')
print('\\end{document}')
EOF
(cd "$work" && produce latex -interaction=batchmode article.tex && produce latex -interaction=batchmode article.tex)
produce dvips -q -o "$work/latex.ps" "$work/article.dvi"

# The GPL's paragraphs as ms paragraphs, a numbered heading before each copy.
for ((k = 1; k <= 36; k++)); do
    echo ".NH"
    echo "Copy $k"
    awk '/^[ \t]*$/ { print ".PP"; next } { sub(/^[ \t]+/, ""); if ($0 ~ /^[.'"'"']/) $0 = "\\&" $0; print }' "$gpl"
done > "$work/gpl.ms"
produce sh -c 'groff -ms -Tps "$1" > "$2"' sh "$work/gpl.ms" "$work/groff.ps"

for ((k = 0; k < 40; k++)); do cat "$gpl"; done > "$work/long.txt"
produce enscript -q -p "$work/enscript.ps" "$work/long.txt"

# measure NAME COMMAND...: the best CPU time (user + system) of $runs runs, the largest peak
# memory and the size of $work/out.pdf, as "CPU KIB BYTES"; called by turns for the programs.
declare -A cpu peak size
measure() {
    local name=$1 u s kib t
    shift
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" > "$work/run.log" 2>&1 ||
        { cat "$work/run.log" >&2; echo "failed: $*" >&2; exit 1; }
    read -r u s kib < <(tail -n 1 "$work/time.txt")
    t=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
    if [ -z "${cpu[$name]:-}" ] || awk -v a="$t" -v b="${cpu[$name]}" 'BEGIN { exit !(a < b) }'; then
        cpu[$name]=$t
    fi
    [ "$kib" -gt "${peak[$name]:-0}" ] && peak[$name]=$kib
    size[$name]=$(stat -c %s "$work/out.pdf")
}

for doc in latex groff enscript; do
    file="$work/$doc.ps"
    cpu=()
    peak=()
    size=()
    for ((r = 0; r < runs; r++)); do
        rm -f "$work/out.pdf"
        measure ours "$conv" call_teskpdf_conv "$(hex "<$conv><-T><$work><-o><$work/out.pdf><$file>")"
        grep -q "^Result: 0" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
        measure fonts gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/out.pdf" "$file"
        measure outlines gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dNoOutputFonts \
            -sOutputFile="$work/out.pdf" "$file"
    done
    echo "$doc ($(grep -c '^%%Page:' "$file") pages, $(du -k "$file" | cut -f1) KiB of PostScript)"
    for name in ours fonts outlines; do
        case $name in
            ours) label="TeskPDFConv" ;;
            fonts) label="pdfwrite" ;;
            outlines) label="pdfwrite -dNoOutputFonts" ;;
        esac
        printf '  %-26s %6s s CPU, %7s KiB peak, %10s bytes\n' "$label:" "${cpu[$name]}" "${peak[$name]}" "${size[$name]}"
    done
    for name in fonts outlines; do
        awk -v a="${cpu[ours]}" -v b="${cpu[$name]}" -v c="${size[ours]}" -v d="${size[$name]}" -v n="$name" \
            'BEGIN { printf "  ratio to pdfwrite%s: CPU %.2f, size %.2f\n", n == "outlines" ? " -dNoOutputFonts" : "", a / b, c / d }'
    done
done
