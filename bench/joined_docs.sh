#!/bin/bash
# Joins the real PDF files of the documentation packages into one file (about 230 pages).
# Usage: bench/joined_docs.sh OUT.pdf
set -euo pipefail
out=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/joined-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
installed_pdfs \
    /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz \
    /usr/share/doc/bzip2/manual.pdf.gz \
    /usr/share/doc/groff-base/pdf/*.pdf.gz \
    /usr/share/doc/groff-base/examples/mom/*.pdf.gz \
    /usr/share/doc/ghostscript/GS9_Color_Management.pdf
qpdf --empty --pages "${pdfs[@]}" -- "$out"
