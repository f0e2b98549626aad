#!/usr/bin/env bash
# Prints the option list of TeskPDFConv's conv command as a host program passes it: each
# argument enclosed in angle brackets, the whole text as hexadecimal digits ("EMPTY" for
# none). An item cannot hold '>'; give such a path as {hex digits}. Example:
#   TeskPDFConv call_teskpdf_conv "$(bash hex-options.sh host -o out.pdf in.pdf)"
set -euo pipefail
if [ $# -eq 0 ]; then
    echo EMPTY
    exit 0
fi
printf '<%s>' "$@" | od -An -v -tx1 | tr -d ' \n'
echo
