#!/usr/bin/env python3
"""Writes a one-page PostScript document that draws a WIDTH x HEIGHT RGB image, its samples
as binary data after the program (read by currentfile, row by row through a procedure):
the form scanner and print drivers give. The picture is a smooth ramp crossed by bands, so
that it deflates as a scanned page does rather than as noise or a flat colour.

Usage: bench/image_ps.py WIDTH HEIGHT > file.ps
"""
import sys

width, height = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout.buffer
out.write(b"%%!PS-Adobe-3.0\n%%%%Pages: 1\n%%%%BoundingBox: 0 0 612 792\n%%%%Page: 1 1\n"
          b"/row %d string def\n36 36 translate 540 720 scale\n"
          b"%d %d 8 [%d 0 0 -%d 0 %d] { currentfile row readstring pop } false 3 colorimage\n"
          % (width * 3, width, height, width, height, height))
# 64 distinct rows, each used for a band of rows.
rows = []
for k in range(64):
    row = bytearray(width * 3)
    for x in range(width):
        row[3 * x] = (x * 255 // width + k) & 255
        row[3 * x + 1] = (k * 4 + (x // 37) % 8 * 16) & 255
        row[3 * x + 2] = (255 - x * 255 // width) if (x // 101 + k) % 3 else 40
    rows.append(bytes(row))
for y in range(height):
    out.write(rows[(y // 13) % 64])
out.write(b"\nshowpage\n%%EOF\n")
