#!/usr/bin/env bash
# Makes the built-in CMYK output profile of the devices library: an ICC v2 printer profile
# (CMYK, Lab connection space, lut16 tables) computed by ArgyllCMS's colprof from the FOGRA39
# characterization data that Debian's icc-profiles-free ships, stored zlib-compressed (a zlib
# stream with header) as engine/devices/icc/data/default_cmyk.icc.zlib, which the build embeds.
#
# Needs the packages argyll, icc-profiles-free and qpdf (zlib-flate):
#   bash scripts/setup.sh --with-optional
# The result differs from run to run only in the creation date of the header.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/engine/devices/icc/data/default_cmyk.icc.zlib}
data=/usr/share/color/icc/FOGRA39L.ti3

for tool in colprof zlib-flate; do
  command -v "$tool" >/dev/null || { echo "make-cmyk-profile: $tool is missing" >&2; exit 1; }
done
[[ -r $data ]] || { echo "make-cmyk-profile: $data is missing (icc-profiles-free)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data" "$work/tesk_cmyk.ti3"
# -qm: medium-size tables; -l330: total ink limit of coated offset; -Zp: perceptual default
# intent; -nc: no copy of the measurement data in the profile.
(cd "$work" && colprof -qm -l330 -Zp -nc \
  -D "Tesk CMYK coated offset (from FOGRA39 data, made with ArgyllCMS colprof)" \
  -C "No copyright; made from public characterization data" \
  tesk_cmyk >/dev/null)
zlib-flate -compress=9 <"$work/tesk_cmyk.icc" >"$out"
echo "make-cmyk-profile: wrote $out ($(stat -c %s "$work/tesk_cmyk.icc") bytes of profile, $(stat -c %s "$out") compressed)"
