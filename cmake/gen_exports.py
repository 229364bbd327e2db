#!/usr/bin/env python3
"""Generates everything that must agree with the list of exports.

Input: the families' exports.txt files (lines "name argument-bytes"). The union, sorted in byte
order, gives the ordinals 1..N. Output, in OUTDIR:
  exports.txt        name, argument bytes and ordinal, one per line
  keldc.map          GNU ld version script: only the exports are global
  keldcp8.def        Windows module-definition file with the ordinals
  entry_table.S      the entry table and the one-jump stubs (ELF x86-64 or PE i686)
  exports_list.h     X-macro list for the tests: KELDC_EXPORT(name, bytes, ordinal)
"""
import os
import sys


def main():
    target, outdir, lists = sys.argv[1], sys.argv[2], sys.argv[3:]
    entries = {}
    for path in lists:
        with open(path, encoding="ascii") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                name, nbytes = line.split()
                if name in entries:
                    sys.exit(f"{path}: {name} listed twice")
                entries[name] = int(nbytes)
    names = sorted(entries, key=lambda n: n.encode("ascii"))
    os.makedirs(outdir, exist_ok=True)

    def write(fname, text):
        full = os.path.join(outdir, fname)
        old = None
        if os.path.exists(full):
            with open(full, encoding="ascii") as f:
                old = f.read()
        if old != text:
            with open(full, "w", encoding="ascii") as f:
                f.write(text)

    write("exports.txt", "".join(f"{n} {entries[n]} {i + 1}\n" for i, n in enumerate(names)))
    write("keldc.map", "{\n  global:\n" + "".join(f"    {n};\n" for n in names) + "  local: *;\n};\n")
    write("keldcp8.def", "LIBRARY keldcp8.dll\nEXPORTS\n" +
          "".join(f"  {n}@{entries[n]} @{i + 1}\n" for i, n in enumerate(names)))
    write("exports_list.h", "/* Generated from the families' export lists. */\n" +
          "".join(f"KELDC_EXPORT({n}, {entries[n]}, {i + 1})\n" for i, n in enumerate(names)))

    out = ["/* Generated: the entry table (one slot per export, in ordinal order) and the stubs",
           "   that jump through it. */"]
    if target == "elf64":
        out += ['.section .note.GNU-stack,"",@progbits', ".data", ".p2align 3",
                ".globl kel_entry_table", ".hidden kel_entry_table", "kel_entry_table:"]
        out += [f"  .quad own_{n}" for n in names]
        out.append(".text")
        for i, n in enumerate(names):
            out += [f".globl {n}", f".type {n},@function", ".p2align 4", f"{n}:",
                    f"  jmp *kel_entry_table+{8 * i}(%rip)", f".size {n},.-{n}"]
    elif target == "pe32":
        out += [".data", ".p2align 2", ".globl _kel_entry_table", "_kel_entry_table:"]
        out += [f"  .long _own_{n}@{entries[n]}" for n in names]
        out.append(".text")
        for i, n in enumerate(names):
            sym = f"_{n}@{entries[n]}"
            out += [f".globl {sym}", ".p2align 4", f"{sym}:", f"  jmp *_kel_entry_table+{4 * i}"]
    else:
        sys.exit(f"unknown target {target}")
    write("entry_table.S", "\n".join(out) + "\n")


if __name__ == "__main__":
    main()
