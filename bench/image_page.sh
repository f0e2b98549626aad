#!/bin/bash
# One page holding one large image (SIZE x SIZE RGB samples of ImageMagick's plasma noise,
# drawn 540 pt wide on a letter page) to PNG at 72 dpi, TeskPDFConv on one thread beside
# `mutool draw`: the samples Flate-compressed, the same behind a PNG predictor (Predictor 15,
# every row tagged None), and as a baseline JPEG. The pages are made at run time (ImageMagick
# makes the samples and the JPEG, python's zlib compresses them). Each pair runs by turns RUNS
# times; printed per page: the least CPU time (user + system) and the largest peak memory of
# each program, and their ratios.
#
# Usage: bench/image_page.sh [build folder] [runs] [size]   (defaults: build, 3, 4000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
size=${3:-4000}
conv="$build/bin/TeskPDFConv"
[ -x "$conv" ] || { echo "missing: $conv" >&2; exit 1; }
for tool in mutool convert /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/image-page.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"
export TESKPDFCONV_RENDER_THREADS=1 QT_QPA_PLATFORM=offscreen

convert -size "${size}x$size" -seed 7 plasma:fractal -depth 8 "rgb:$work/samples.rgb"
convert -size "${size}x$size" -depth 8 "rgb:$work/samples.rgb" -quality 90 "$work/samples.jpg"
/usr/bin/python3 - "$work" "$size" <<'EOF'
import sys, zlib
work, size = sys.argv[1], int(sys.argv[2])
samples = open(f"{work}/samples.rgb", "rb").read()
row = size * 3

def page(name, data, filters):
    content = b"q 540 0 0 540 36 126 cm /Im1 Do Q"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
        b"/BitsPerComponent 8 %s /Length %d >>\nstream\n" % (size, size, filters, len(data))
        + data + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(f"{work}/{name}.pdf", "wb").write(out)

page("flate", zlib.compress(samples, 6), b"/Filter /FlateDecode")
tagged = b"".join(b"\0" + samples[r * row:(r + 1) * row] for r in range(size))
page("flate-predictor", zlib.compress(tagged, 6),
     b"/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns %d >>" % size)
page("jpeg", open(f"{work}/samples.jpg", "rb").read(), b"/Filter /DCTDecode")
EOF

echo "$size x $size RGB image page to PNG at 72 dpi, 1 thread; least CPU of $runs runs by turns"
for name in flate flate-predictor jpeg; do
    file="$work/$name.pdf"
    cpu=("" "") peak=(0 0)
    for ((r = 0; r < runs; r++)); do
        for i in 0 1; do
            rm -rf "$work/out" && mkdir -p "$work/out"
            if [ "$i" -eq 0 ]; then
                cmd=("$conv" call_teskpdf_conv "$(hex "<$conv><-M><genpnga><-d><72><-o><$work/out/t><$file>")")
            else
                cmd=(mutool draw -q -r 72 -o "$work/out/m%d.png" "$file")
            fi
            /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "${cmd[@]}" > "$work/run.log" 2>&1 \
                || { echo "$name: ${cmd[0]} failed" >&2; cat "$work/run.log" >&2; exit 1; }
            read -r u s kib < <(tail -n 1 "$work/time.txt")
            [ "$kib" -gt "${peak[i]}" ] && peak[i]=$kib
            cpu[i]=$(awk -v a="${cpu[i]}" -v u="$u" -v s="$s" 'BEGIN { t = u + s; if (a == "" || t < a) a = t; printf "%.3f", a }')
        done
    done
    printf '%-16s CPU %6s s against mutool %6s s: %.2f; peak %s KiB against %s KiB (%.2f)\n' "$name" "${cpu[0]}" \
        "${cpu[1]}" "$(awk -v a="${cpu[0]}" -v b="${cpu[1]}" 'BEGIN { print a / b }')" "${peak[0]}" "${peak[1]}" \
        "$(awk -v a="${peak[0]}" -v b="${peak[1]}" 'BEGIN { print a / b }')"
done
