#!/usr/bin/env python3
"""Writes a valid .bz2 file whose Huffman-coded data contains the 48-bit block magic (and the
end-of-stream magic) at places where no block starts, once byte-aligned after "BZh1" in a stream
of level 2, and the bytes it decodes to.

Usage: bz2_magic_in_data.py OUT.bz2 OUT.raw

The blocks use two identical tables in which all 32 symbols (30 byte values, the two zero-run
symbols and the end of block) have 5-bit codes, so the coded symbols are the symbol values
themselves and any bit string of 5-bit groups below 31 is a valid stretch of symbols. The
decoded bytes (and so the CRCs) follow from the inverse stages, written out here."""
import sys

BLOCK_MAGIC = 0x314159265359
END_MAGIC = 0x177245385090


def crc32_msb(data, crc=0xFFFFFFFF):
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc ^ 0xFFFFFFFF


class Bits:
    def __init__(self):
        self.v = []

    def put(self, value, n):
        self.v.extend((value >> (n - 1 - i)) & 1 for i in range(n))

    def bytes(self):
        v = self.v + [0] * (-len(self.v) % 8)
        return bytes(int("".join(map(str, v[i:i + 8])), 2) for i in range(0, len(v), 8))


USED = list(range(0x41, 0x41 + 30))  # 30 byte values: symbols 0..31 with the end of block at 31
EOB = len(USED) + 1


def groups_of_5(bits):
    bits = bits + [0] * (-len(bits) % 5)
    return [int("".join(map(str, bits[i:i + 5])), 2) for i in range(0, len(bits), 5)]


def pattern_symbols(*values, width=48):
    b = Bits()
    for v in values:
        b.put(v, width)
    syms = groups_of_5(b.v)
    assert EOB not in syms
    return syms


def decode_symbols(syms):
    """Zero runs and move-to-front back to the last column of the transform."""
    mtf = list(USED)
    out = []
    run, weight = 0, 1
    for s in syms:
        if s in (0, 1):
            run += weight * (s + 1)
            weight *= 2
            continue
        out += [mtf[0]] * run
        run, weight = 0, 1
        c = mtf.pop(s - 1)
        mtf.insert(0, c)
        out.append(c)
    out += [mtf[0]] * run
    return out


def inverse_bwt(last, orig):
    n = len(last)
    counts = [0] * 256
    for c in last:
        counts[c] += 1
    start, total = [0] * 256, 0
    for c in range(256):
        start[c], total = total, total + counts[c]
    nxt = [0] * n
    for i, c in enumerate(last):
        nxt[start[c]] = i
        start[c] += 1
    out, t = [], nxt[orig]
    for _ in range(n):
        out.append(last[t])
        t = nxt[t]
    return out


def expand_runs(data):
    out, i, run, prev = [], 0, 0, None
    while i < len(data):
        b = data[i]
        i += 1
        out.append(b)
        run = run + 1 if b == prev else 1
        prev = b
        if run == 4:
            assert i < len(data), "a run of four may not end the block"
            out += [b] * data[i]
            i += 1
            run, prev = 0, None
    return bytes(out)


def block(bits, syms):
    last = decode_symbols(syms)
    raw = expand_runs(inverse_bwt(last, 0))
    crc = crc32_msb(raw)
    bits.put(BLOCK_MAGIC, 48)
    bits.put(crc, 32)
    bits.put(0, 1)   # not randomised
    bits.put(0, 24)  # primary index
    groups = sorted({c >> 4 for c in USED})
    bits.put(sum(0x8000 >> g for g in groups), 16)
    for g in groups:
        bits.put(sum(0x8000 >> (c & 15) for c in USED if c >> 4 == g), 16)
    coded = syms + [EOB]
    selectors = (len(coded) + 49) // 50
    bits.put(2, 3)
    bits.put(selectors, 15)
    for _ in range(selectors):
        bits.put(0, 1)
    for _ in range(2):
        bits.put(5, 5)
        for _ in range(EOB + 1):
            bits.put(0, 1)
    for s in coded:
        bits.put(s, 5)
    return raw, crc


def stream(fill):
    prefix = [2 + (i * 7) % 29 for i in range(40)]
    header_one = (0x425A6831 << 48) | BLOCK_MAGIC  # "BZh1" and a block magic
    blocks = [
        prefix + pattern_symbols(BLOCK_MAGIC) + prefix[::-1],
        prefix[5:] + pattern_symbols(BLOCK_MAGIC, END_MAGIC, BLOCK_MAGIC) + prefix[:9],
        prefix[:fill] + pattern_symbols(header_one, width=80) + prefix,
        prefix[3:],
    ]
    bits = Bits()
    bits.put(0x425A6832, 32)  # "BZh2"
    raw, combined, starts = b"", 0, []
    for syms in blocks:
        starts.append(len(bits.v))
        r, crc = block(bits, syms)
        raw += r
        combined = ((combined << 1) | (combined >> 31)) & 0xFFFFFFFF ^ crc
    bits.put(END_MAGIC, 48)
    bits.put(combined, 32)
    return bits, raw, starts


def main():
    for fill in range(8):
        bits, raw, starts = stream(fill)
        s = "".join(map(str, bits.v))
        magic = format(BLOCK_MAGIC, "048b")
        found = [i for i in range(len(s)) if s.startswith(magic, i) and i not in starts]
        # The block magic where no block starts, once right after a byte-aligned "BZh1".
        aligned = [i for i in found if i % 8 == 0 and s[i - 32:i] == format(0x425A6831, "032b")]
        if len(found) >= 4 and aligned:
            break
    else:
        sys.exit("no filler aligns the false stream header")
    open(sys.argv[1], "wb").write(bits.bytes())
    open(sys.argv[2], "wb").write(raw)


if __name__ == "__main__":
    main()
