#!/usr/bin/env python3
"""Writes the glyph-name table of the Dingbats font (engine/fonts/data/dingbats_list.inc).

Usage: make-dingbats-list.py [FONT ENCODING] OUTPUT
FONT defaults to the URW Dingbats font (/usr/share/fonts/type1/urw-base35/D050000L.t1, Debian
package fonts-urw-base35): its built-in encoding gives each glyph name (a1 to a206) a code.
ENCODING defaults to the X11 table of that encoding
(/usr/share/fonts/X11/encodings/adobe-dingbats.enc.gz, Debian package xfonts-encodings): its
"unicode" mapping gives each code a character, named in the comment of its line. The character
is taken by that name, so that the bracket ornaments the table puts in private use get the code
points Unicode gives them (U+2768 to U+2775). OUTPUT gets a C++ array of {name, code point}
pairs sorted by name (byte order), for a binary search.
"""
import gzip
import importlib.util
import os
import re
import sys
import unicodedata

# The table writer of the Adobe Glyph List's script, whose file name is no module name.
_spec = importlib.util.spec_from_file_location(
    "make_glyph_list", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-glyph-list.py"))
glyph_list = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(glyph_list)

FONT = "/usr/share/fonts/type1/urw-base35/D050000L.t1"
ENCODING = "/usr/share/fonts/X11/encodings/adobe-dingbats.enc.gz"
FONT_CODE = re.compile(rb"dup (\d+) /([A-Za-z0-9_.]+) put")
UNICODE_LINE = re.compile(r"^0x([0-9A-Fa-f]{2})\s+0x([0-9A-Fa-f]{4})\s+#\s*(.+?)\s*$")


def main(argv):
    if len(argv) == 4:
        font, encoding, output = argv[1:]
    elif len(argv) == 2:
        font, encoding, output = FONT, ENCODING, argv[1]
    else:
        sys.exit(__doc__)
    with open(font, "rb") as f:
        head = f.read().split(b"eexec", 1)[0]
    names = {int(code): name.decode() for code, name in FONT_CODE.findall(head)}
    characters = {}
    in_unicode = False
    with gzip.open(encoding, "rt", encoding="latin-1") as f:
        for line in f:
            if line.startswith("STARTMAPPING"):
                in_unicode = line.split()[1] == "unicode"
                continue
            m = UNICODE_LINE.match(line) if in_unicode else None
            if not m:
                continue
            code, listed, char_name = int(m.group(1), 16), int(m.group(2), 16), m.group(3)
            by_name = ord(unicodedata.lookup(char_name))
            if not 0xE000 <= listed <= 0xF8FF and by_name != listed:
                sys.exit("%s: 0x%02X is U+%04X but named %s" % (encoding, code, listed, char_name))
            characters[code] = by_name
    entries = {names[c]: u for c, u in characters.items() if c in names and names[c] != "space"}
    if len(entries) < 200:
        sys.exit("only %d names" % len(entries))
    glyph_list.write_table(output, entries, "tools/make-dingbats-list.py from the Dingbats encoding")


if __name__ == "__main__":
    main(sys.argv)
