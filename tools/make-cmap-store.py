#!/usr/bin/env python3
"""Writes the predefined CMap store of the PDF content fonts from poppler-data.

Usage: make-cmap-store.py [CMAP_DIR] OUTPUT
CMAP_DIR defaults to /usr/share/poppler/cMap (Debian package poppler-data). OUTPUT gets the
zlib-compressed store: "TPCM", version 3, the CMap records, then the CID-to-Unicode tables of
the five character collections (from their Adobe-*-UCS2 CMaps). The CMap text is parsed here,
independently of the engine's parser. Overlapping entries are resolved as a backward scan over
the program would (later entries win), so every list is sorted and free of overlaps.
"""
import os
import re
import sys
import zlib

NAMES = """83pv-RKSJ-H 90ms-RKSJ-H 90ms-RKSJ-V 90msp-RKSJ-H 90msp-RKSJ-V 90pv-RKSJ-H Add-RKSJ-H
Add-RKSJ-V B5pc-H B5pc-V CNS-EUC-H CNS-EUC-V ETen-B5-H ETen-B5-V ETenms-B5-H ETenms-B5-V EUC-H
EUC-V Ext-RKSJ-H Ext-RKSJ-V GB-EUC-H GB-EUC-V GBK-EUC-H GBK-EUC-V GBK2K-H GBK2K-V GBKp-EUC-H
GBKp-EUC-V GBpc-EUC-H GBpc-EUC-V H HKscs-B5-H HKscs-B5-V KSC-EUC-H KSC-EUC-V KSCms-UHC-H
KSCms-UHC-HW-H KSCms-UHC-HW-V KSCms-UHC-V KSCpc-EUC-H UniCNS-UCS2-H UniCNS-UCS2-V UniCNS-UTF16-H
UniCNS-UTF16-V UniGB-UCS2-H UniGB-UCS2-V UniGB-UTF16-H UniGB-UTF16-V UniJIS-UCS2-H
UniJIS-UCS2-HW-H UniJIS-UCS2-HW-V UniJIS-UCS2-V UniJIS-UTF16-H UniJIS-UTF16-V UniKS-UCS2-H
UniKS-UCS2-V UniKS-UTF16-H UniKS-UTF16-V V""".split()
ORDERINGS = ["GB1", "CNS1", "Japan1", "Korea1", "KR"]

TOKEN = re.compile(rb"%[^\r\n]*|<[0-9A-Fa-f\s]*>|\([^)]*\)|/[^\s/<>\[\]()%{}]*|[^\s/<>\[\]()%{}]+|[\[\]{}]")


def tokens(text):
    for m in TOKEN.finditer(text):
        t = m.group(0)
        if not t.startswith(b"%"):
            yield t


def hexbytes(tok):
    digits = re.sub(rb"[^0-9A-Fa-f]", b"", tok[1:-1])
    if len(digits) % 2:
        digits += b"0"
    return bytes.fromhex(digits.decode())


def parse(path):
    data = open(path, "rb").read()
    toks = list(tokens(data))
    info = {"ordering": b"", "wmode": 0, "usecmap": b"", "space": [], "cid": [], "notdef": [], "bf": []}
    i = 0
    while i < len(toks):
        t = toks[i]
        if t == b"/Ordering" and toks[i + 1].startswith(b"("):
            info["ordering"] = toks[i + 1][1:-1]
        elif t == b"/WMode":
            info["wmode"] = 1 if int(toks[i + 1]) else 0
        elif t == b"usecmap":
            info["usecmap"] = toks[i - 1][1:]
        elif t == b"begincodespacerange":
            i += 1
            while toks[i] != b"endcodespacerange":
                lo, hi = hexbytes(toks[i]), hexbytes(toks[i + 1])
                info["space"].append((len(lo), int.from_bytes(lo, "big"), int.from_bytes(hi, "big")))
                i += 2
        elif t in (b"begincidrange", b"beginnotdefrange"):
            end = b"end" + t[5:]
            key = "cid" if t == b"begincidrange" else "notdef"
            i += 1
            while toks[i] != end:
                lo, hi = hexbytes(toks[i]), hexbytes(toks[i + 1])
                info[key].append((len(lo), int.from_bytes(lo, "big"), int.from_bytes(hi, "big"), int(toks[i + 2])))
                i += 3
        elif t in (b"begincidchar", b"beginnotdefchar"):
            end = b"end" + t[5:]
            key = "cid" if t == b"begincidchar" else "notdef"
            i += 1
            while toks[i] != end:
                c = hexbytes(toks[i])
                v = int.from_bytes(c, "big")
                info[key].append((len(c), v, v, int(toks[i + 1])))
                i += 2
        elif t == b"beginbfchar":
            i += 1
            while toks[i] != b"endbfchar":
                info["bf"].append((int.from_bytes(hexbytes(toks[i]), "big"), hexbytes(toks[i + 1])))
                i += 2
        elif t == b"beginbfrange":
            i += 1
            while toks[i] != b"endbfrange":
                lo = int.from_bytes(hexbytes(toks[i]), "big")
                hi = int.from_bytes(hexbytes(toks[i + 1]), "big")
                if toks[i + 2] == b"[":
                    j = i + 3
                    k = 0
                    while toks[j] != b"]":
                        info["bf"].append((lo + k, hexbytes(toks[j])))
                        j += 1
                        k += 1
                    i = j + 1
                    continue
                dst = bytearray(hexbytes(toks[i + 2]))
                for code in range(lo, hi + 1):
                    info["bf"].append((code, bytes(dst)))
                    last = (dst[-2] << 8 | dst[-1]) + 1
                    dst[-2], dst[-1] = (last >> 8) & 0xFF, last & 0xFF
                i += 3
        i += 1
    return info


def resolve(entries, constant):
    """Later entries win; result sorted by (numBytes, low) without overlaps."""
    by_bytes = {}
    for n, lo, hi, cid in entries:
        by_bytes.setdefault(n, []).append((lo, hi, cid))
    out = []
    for n in sorted(by_bytes):
        owner = {}
        for idx, (lo, hi, cid) in enumerate(by_bytes[n]):
            for code in range(lo, hi + 1):
                owner[code] = cid if constant else cid + (code - lo)
        run = None
        for code in sorted(owner):
            cid = owner[code]
            if run and code == run[2] + 1 and (cid == run[3] if constant else cid == run[3] + (code - run[1])):
                run[2] = code
            else:
                if run:
                    out.append(tuple(run))
                run = [n, code, code, cid]
        if run:
            out.append(tuple(run))
    return out


def varint(v):
    assert 0 <= v < 2 ** 32
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def zigzag(v):
    return varint((v << 1) if v >= 0 else ((-v) << 1) - 1)


def bstr(b):
    return varint(len(b)) + b


def code_ranges(lst):
    out = varint(len(lst))
    prev = None
    for n, lo, hi, cid in lst:
        if prev and prev[0] == n:
            out += bytes([n]) + varint(lo - prev[2]) + varint(hi - lo) + zigzag(cid - (prev[3] + prev[2] - prev[1]))
        else:
            out += bytes([n]) + varint(lo) + varint(hi - lo) + zigzag(cid)
        prev = (n, lo, hi, cid)
    return out


def code_points(utf16):
    return [ord(c) for c in utf16.decode("utf-16-be", errors="surrogatepass")]


def main():
    args = sys.argv[1:]
    root = args[0] if len(args) == 2 else "/usr/share/poppler/cMap"
    output = args[-1]
    paths = {}
    for d in sorted(os.listdir(root)):
        if d.startswith("Adobe-"):
            for f in os.listdir(os.path.join(root, d)):
                paths.setdefault(f, os.path.join(root, d, f))
    body = b"TPCM\x03" + varint(len(NAMES))
    for name in NAMES:
        info = parse(paths[name])
        body += bstr(name.encode()) + bstr(info["ordering"]) + bytes([info["wmode"]]) + bstr(info["usecmap"])
        body += varint(len(info["space"]))
        for n, lo, hi in info["space"]:
            body += bytes([n]) + varint(lo) + varint(hi)
        body += code_ranges(resolve(info["cid"], False)) + code_ranges(resolve(info["notdef"], True))
    body += varint(len(ORDERINGS))
    for ordering in ORDERINGS:
        info = parse(paths["Adobe-%s-UCS2" % ordering])
        single = {}
        multi = {}
        for cid, dst in info["bf"]:
            cps = code_points(dst)
            if len(cps) == 1:
                single[cid] = cps[0]
                multi.pop(cid, None)
            elif 1 < len(cps) <= 16:
                multi[cid] = cps
                single.pop(cid, None)
        ranges = []
        for cid in sorted(single):
            if ranges and cid == ranges[-1][0] + ranges[-1][1] and single[cid] == ranges[-1][2] + ranges[-1][1]:
                ranges[-1][1] += 1
            else:
                ranges.append([cid, 1, single[cid]])
        body += bstr(ordering.encode()) + varint(len(ranges))
        prev = None
        for first, count, code in ranges:
            if prev is None:
                body += varint(first) + varint(count - 1) + zigzag(code)
            else:
                body += varint(first - prev[0] - prev[1]) + varint(count - 1) + zigzag(code - prev[2] - prev[1])
            prev = (first, count, code)
        body += varint(len(multi))
        last = 0
        for cid in sorted(multi):
            body += varint(cid - last) + varint(len(multi[cid])) + b"".join(varint(c) for c in multi[cid])
            last = cid
    with open(output, "wb") as f:
        f.write(zlib.compress(body, 9))
    print("%s: %d bytes, inflating to %d" % (output, len(zlib.compress(body, 9)), len(body)))


if __name__ == "__main__":
    main()
