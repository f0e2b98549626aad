#!/usr/bin/env python3
"""Writes the x86-64 assembly that loads a shared library at its first use.

    delay_load_stubs.py ID LIBRARY OUTPUT.S [DATA_SYMBOL ...]

For every function the library exports (default version) the output defines a hidden symbol
of the same name: a jump through a slot that holds the library's function once it is known.
Until then the slot leads to the library's resolver, which keeps the argument
registers, calls teskDelayResolve (delay_load.cpp) to open the library and look the name up,
and then jumps on to the function. Each function's jump and slot lie in sections of their own,
so that the linker, with --gc-sections, keeps only those the program calls; the library is
then no longer named as needed (--as-needed), and opening it is left to the first call.

A program may also refer to data of the library; the vtable of a class whose inline
constructor the program compiles is the usual case. Each data symbol named on the command line
is defined here as a copy of the library's object, filled in when the library is opened, before
any of its functions run. A data symbol not named is not defined: the linker then takes it
from the library itself, which is then needed at start again.
"""

import re
import subprocess
import sys


def exported_symbols(library):
    """(name, kind, size) of each symbol the library defines with its default version."""
    out = subprocess.run(["readelf", "--dyn-syms", "--wide", library], check=True,
                         capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":"):
            continue
        size, kind, bind, ndx, name = fields[2], fields[3], fields[4], fields[6], fields[7]
        if ndx in ("UND", "ABS") or bind not in ("GLOBAL", "WEAK"):
            continue
        # A weak function is an inline function or template the library happens to export; the
        # program may hold its own copy, which must not lose to a stub.
        if kind == "FUNC" and bind == "WEAK":
            continue
        if "@" in name:
            base, _, version = name.partition("@")
            if not version.startswith("@"):
                continue  # a hidden older version: not what a new link binds to
            name = base
        if kind in ("FUNC", "OBJECT"):
            symbols[name] = (kind, int(size, 0))
    return symbols


def soname_of(library):
    out = subprocess.run(["readelf", "--dynamic", "--wide", library], check=True,
                         capture_output=True, text=True).stdout
    match = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", out)
    if not match:
        sys.exit(f"delay_load_stubs: {library} names no SONAME")
    return match.group(1)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    ident, library, output = sys.argv[1:4]
    wanted_data = sys.argv[4:]
    symbols = exported_symbols(library)
    soname = soname_of(library)
    for name in wanted_data:
        if symbols.get(name, ("", 0))[0] != "OBJECT":
            sys.exit(f"delay_load_stubs: {library} exports no data symbol {name}")

    lib = f"tesk_dl_lib_{ident}"
    resolve = f"tesk_dl_resolve_{ident}"
    out = [f"# Made by cmake/delay_load_stubs.py from {library}; do not edit.",
           '\t.section .note.GNU-stack,"",@progbits']

    # The library's record (see DelayedLibrary in delay_load.h): handle, soname, data table.
    out += ["\t.section .rodata.tesk_dl_name_" + ident + ',"a",@progbits',
            f".Lsoname:\n\t.asciz \"{soname}\""]
    for i, name in enumerate(wanted_data):
        out += [f".Ldataname{i}:\n\t.asciz \"{name}\""]
    out += ["\t.section .data.rel.tesk_dl_lib_" + ident + ',"aw",@progbits', "\t.p2align 3",
            f"\t.hidden {lib}", f"{lib}:", "\t.quad 0", "\t.quad .Lsoname",
            "\t.quad .Ldata" if wanted_data else "\t.quad 0", f"\t.quad {len(wanted_data)}"]
    if wanted_data:
        out += [".Ldata:"]
        for i, name in enumerate(wanted_data):
            out += [f"\t.quad {name}", f"\t.quad .Ldataname{i}", f"\t.quad {symbols[name][1]}"]
    for name in wanted_data:
        size = symbols[name][1]
        out += [f"\t.section .bss.tesk_dl_data.{name},\"aw\",@nobits", "\t.p2align 4",
                f"\t.globl {name}", f"\t.hidden {name}", f"\t.type {name},@object",
                f"\t.size {name},{size}", f"{name}:", f"\t.zero {size}"]

    # The resolver: keeps the argument registers (and %rax, the vector count of a variadic
    # call) while teskDelayResolve(library, record) finds the function, then jumps to it with
    # the caller's registers and stack as they were.
    out += [f"\t.section .text.tesk_dl_resolve_{ident},\"ax\",@progbits", "\t.p2align 4",
            f"\t.type {resolve},@function", f"{resolve}:", "\t.cfi_startproc",
            "\tsubq $200, %rsp", "\t.cfi_adjust_cfa_offset 200"]
    for i in range(8):
        out.append(f"\tmovaps %xmm{i}, {16 * i}(%rsp)")
    gprs = ["rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax"]
    for i, reg in enumerate(gprs):
        out.append(f"\tmovq %{reg}, {128 + 8 * i}(%rsp)")
    out += [f"\tleaq {lib}(%rip), %rdi", "\tmovq %r11, %rsi", "\tcall teskDelayResolve",
            "\tmovq %rax, %r11"]
    for i in range(8):
        out.append(f"\tmovaps {16 * i}(%rsp), %xmm{i}")
    for i, reg in enumerate(gprs):
        out.append(f"\tmovq {128 + 8 * i}(%rsp), %{reg}")
    out += ["\taddq $200, %rsp", "\t.cfi_adjust_cfa_offset -200", "\tjmpq *%r11",
            "\t.cfi_endproc", f"\t.size {resolve},.-{resolve}"]

    # One jump and one record (slot, then name) per function. The slot first holds the
    # address of the function's way to the resolver, so a call costs one indirect jump, as
    # through the procedure linkage table, before and after the function is known.
    for i, (name, (kind, _)) in enumerate(sorted(symbols.items())):
        if kind != "FUNC":
            continue
        record = f".Lrec{i}"
        out += [f"\t.section .text.tesk_dl.{name},\"ax\",@progbits", "\t.p2align 4",
                f"\t.globl {name}", f"\t.hidden {name}", f"\t.type {name},@function", f"{name}:",
                "\t.cfi_startproc", f"\tjmpq *{record}(%rip)", f".Lfirst{i}:",
                f"\tleaq {record}(%rip), %r11", f"\tjmp {resolve}", "\t.cfi_endproc",
                f"\t.size {name},.-{name}",
                f"\t.section .data.tesk_dl.{name},\"aw\",@progbits", "\t.p2align 3",
                f"{record}:", f"\t.quad .Lfirst{i}", f"\t.asciz \"{name}\""]

    with open(output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
