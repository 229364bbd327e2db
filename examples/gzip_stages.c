/* families: deflate deflate/fastest inflate checksum */
/* Writes a gzip file with the deflate stages and reads it back with the inflate decoder.

   Writing: the LZ77 stage turns the input into pairs, 16384 pairs per block. The first block is
   coded with the fixed codes, the following ones with dynamic codes built from the stage's
   symbol counts. The program writes the gzip header, every block header, the end-of-block codes
   and the CRC-32 / ISIZE trailer itself; the Huffman stage writes the pairs' codes.

   Reading: the program parses the gzip header, each block header (including the code lengths of
   a dynamic block) and the trailer; kelsInflate_8u decodes the symbols of every block, here in
   pieces of 4096 compressed bytes and 65536 output bytes to show how a call is continued. */
#include "common.h"

#include <string.h>

#define WINDOW 32768u
#define HASH 32768u
#define BLOCK_PAIRS 16384

/* ----------------------------------------------------------------------------------------------
 * Bit writer: deflate sends bits least significant first. At most 7 bits stay pending between
 * calls, so the pending bits fit the Huffman stage's 16-bit bit state.
 * -------------------------------------------------------------------------------------------- */
typedef struct {
    uint8_t* buf;
    size_t len;
    uint32_t acc;
    uint32_t bits;
} BitWriter;

static void put_bits(BitWriter* w, uint32_t value, uint32_t n) /* n <= 24 */
{
    w->acc |= (value & ((1u << n) - 1u)) << w->bits;
    w->bits += n;
    while (w->bits >= 8) {
        w->buf[w->len++] = (uint8_t)w->acc;
        w->acc >>= 8;
        w->bits -= 8;
    }
}

static void put_le32(BitWriter* w, uint32_t v)
{
    put_bits(w, v & 0xFFFFu, 16);
    put_bits(w, v >> 16, 16);
}

/* Reverses the n low bits: deflate codes are defined most significant bit first, while the
   Huffman stage takes them in transmission order. */
static uint16_t reverse_bits(uint32_t code, uint32_t n)
{
    uint32_t r = 0, i;
    for (i = 0; i < n; ++i, code >>= 1)
        r = (r << 1) | (code & 1u);
    return (uint16_t)r;
}

/* The fixed codes of deflate in the layout of the Huffman stage. */
static void fixed_tables(KelHuffEntry* lit, KelHuffEntry* dist)
{
    uint32_t s;
    for (s = 0; s < 286; ++s) {
        uint32_t code, len;
        if (s < 144)
            code = 0x30 + s, len = 8;
        else if (s < 256)
            code = 0x190 + (s - 144), len = 9;
        else if (s < 280)
            code = s - 256, len = 7;
        else
            code = 0xC0 + (s - 280), len = 8;
        lit[s].freq = reverse_bits(code, len);
        lit[s].len = (uint16_t)len;
    }
    for (s = 0; s < 30; ++s) {
        dist[s].freq = reverse_bits(s, 5);
        dist[s].len = 5;
    }
}

static size_t write_gzip(const uint8_t* data, size_t size, uint8_t* out, int* blocks)
{
    static int32_t head[HASH], prev[WINDOW];
    static uint8_t pairLit[BLOCK_PAIRS];
    static uint16_t pairDist[BLOCK_PAIRS];
    KelHuffEntry litStats[286], distStats[30], lit[286], dist[30];
    BitWriter w = {0, 0, 0, 0};
    const uint8_t* src = data;
    uint32_t srcLen = (uint32_t)size;
    int32_t srcPos = 0;
    uint32_t i, crc = 0;
    static const uint8_t gzipHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255};

    w.buf = out;
    memcpy(out, gzipHeader, sizeof gzipHeader);
    w.len = sizeof gzipHeader;

    /* Empty hash tables: every entry at or below -WINDOW. */
    for (i = 0; i < HASH; ++i)
        head[i] = -(int32_t)WINDOW;
    for (i = 0; i < WINDOW; ++i)
        prev[i] = -(int32_t)WINDOW;

    *blocks = 0;
    do {
        int32_t space = BLOCK_PAIRS;
        uint32_t pairs, last;
        uint16_t code;
        uint32_t codeBits, idx;
        memset(litStats, 0, sizeof litStats);
        memset(distStats, 0, sizeof distStats);
        if (srcLen > 0) {
            /* One buffer holds history and source, so window == *src. flush 2: everything up to
               the end of the source, as far as the pair space allows. */
            CHECK(kelsDeflateLZ77_8u(&src, &srcLen, &srcPos, src, WINDOW, head, prev, HASH,
                                     litStats, distStats, pairLit, pairDist, &space, 6, 2),
                  kelOk);
        }
        pairs = (uint32_t)(BLOCK_PAIRS - space);
        last = srcLen == 0;
        if (!last && pairs == 0) {
            fprintf(stderr, "LZ77 stage made no progress\n");
            exit(1);
        }

        if (*blocks == 0) {
            fixed_tables(lit, dist);
            put_bits(&w, last, 1); /* BFINAL */
            put_bits(&w, 1, 2);    /* BTYPE 1: fixed codes */
        } else {
            /* Dynamic codes from this block's counts. The counters are 16-bit, so a block of at
               most 65535 pairs cannot wrap them. The end-of-block symbol is counted here. */
            uint32_t lf[286], df[30];
            uint8_t header[286];
            uint32_t headerBytes, headerBits, b;
            KelResult r;
            for (i = 0; i < 286; ++i)
                lf[i] = litStats[i].freq;
            for (i = 0; i < 30; ++i)
                df[i] = distStats[i].freq;
            lf[256] = 1;
            while ((r = kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, lit, dist)) ==
                   kelErrCodeLimit) {
                /* Counts too steep for the length limits: flatten them and build again. */
                for (i = 0; i < 286; ++i)
                    lf[i] = (lf[i] >> 1) | 1u;
                for (i = 0; i < 30; ++i)
                    df[i] = (df[i] >> 1) | 1u;
            }
            CHECK(r, kelOk);
            /* The header carries final flag 1 and type 2 in its first three bits. */
            CHECK(kelsDeflateLZ77FastestGenHeader_8u(lit, dist, header, &headerBytes, &headerBits),
                  kelOk);
            if (!last) header[0] &= 0xFE;
            for (b = 0; b < headerBits; b += 8) {
                uint32_t n = headerBits - b < 8 ? headerBits - b : 8;
                put_bits(&w, header[b / 8], n);
            }
        }

        /* The pairs' codes. The stage writes whole bytes from out + idx and leaves 0..7 bits in
           the bit state; it needs (codeBits + 48 * pairs) / 8 bytes of room. */
        code = (uint16_t)w.acc;
        codeBits = w.bits;
        idx = (uint32_t)w.len;
        CHECK(kelsDeflateHuff_8u(pairLit, pairDist, pairs, &code, &codeBits, lit, dist, out, &idx),
              kelOk);
        w.len = idx;
        w.acc = code;
        w.bits = codeBits;
        put_bits(&w, lit[256].freq, lit[256].len); /* end of block */
        ++*blocks;
    } while (srcLen > 0);

    if (w.bits > 0) put_bits(&w, 0, 8 - w.bits); /* pad to a whole byte */
    if (size > 0) CHECK(kelsCRC32_8u(data, (int32_t)size, &crc), kelOk);
    put_le32(&w, crc);
    put_le32(&w, (uint32_t)size); /* ISIZE: the length modulo 2^32 */
    return w.len;
}

/* ----------------------------------------------------------------------------------------------
 * Bit reader sharing its bit buffer with kelsInflate_8u: the next stream bit is bit 0 of code.
 * -------------------------------------------------------------------------------------------- */
typedef struct {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t code;
    uint32_t bits;
} BitReader;

static uint32_t get_bits(BitReader* r, uint32_t n) /* n <= 24 */
{
    uint32_t v;
    while (r->bits < n) {
        if (r->p == r->end) {
            fprintf(stderr, "gzip file truncated\n");
            exit(1);
        }
        r->code |= (uint32_t)*r->p++ << r->bits;
        r->bits += 8;
    }
    v = r->code & ((1u << n) - 1u);
    r->code = n == 32 ? 0 : r->code >> n;
    r->bits -= n;
    return v;
}

static void fail(const char* why)
{
    fprintf(stderr, "invalid gzip file: %s\n", why);
    exit(1);
}

/* Reads a dynamic block's code lengths and builds the decoding tables from them. */
static void read_dynamic_header(BitReader* r, KelInflateState* state)
{
    static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    uint16_t lens[286 + 30];
    uint8_t clLen[19] = {0};
    uint32_t count[8] = {0}, symbols[19];
    uint32_t hlit, hdist, hclen, i, n = 0, len;
    hlit = get_bits(r, 5) + 257;
    hdist = get_bits(r, 5) + 1;
    hclen = get_bits(r, 4) + 4;
    if (hlit > 286 || hdist > 30) fail("too many codes");
    for (i = 0; i < hclen; ++i)
        clLen[order[i]] = (uint8_t)get_bits(r, 3);
    /* The code-length code's symbols in canonical order: by length, then by symbol. */
    for (len = 1; len < 8; ++len)
        for (i = 0; i < 19; ++i)
            if (clLen[i] == len) symbols[n++] = i, ++count[len];
    if (n == 0) fail("empty code-length code");

    for (i = 0; i < hlit + hdist;) {
        /* Canonical decoding bit by bit: the codes of each length are consecutive numbers
           that start where the shorter ones end. */
        uint32_t c = 0, first = 0, index = 0, sym = 0, rep = 0, value = 0;
        int found = 0;
        for (len = 1; len < 8 && !found; ++len) {
            c |= get_bits(r, 1);
            if (c - first < count[len]) sym = symbols[index + c - first], found = 1;
            index += count[len];
            first = (first + count[len]) << 1;
            c <<= 1;
        }
        if (!found) fail("bad code-length code");
        if (sym < 16) {
            lens[i++] = (uint16_t)sym;
            continue;
        }
        if (sym == 16) {
            if (i == 0) fail("repeat without a length");
            value = lens[i - 1];
            rep = 3 + get_bits(r, 2);
        } else if (sym == 17) {
            rep = 3 + get_bits(r, 3);
        } else {
            rep = 11 + get_bits(r, 7);
        }
        if (i + rep > hlit + hdist) fail("lengths overrun");
        while (rep-- > 0)
            lens[i++] = (uint16_t)value;
    }
    /* Literal/length lengths first, then the distance lengths, in one array. */
    if (kelsInflateBuildHuffTable(lens, hlit, hdist, state) != kelOk) fail("bad code lengths");
}

static size_t read_gzip(const uint8_t* file, size_t fileLen, uint8_t* out, size_t outCap)
{
    static KelInflateState state; /* about 7 KB: static rather than on the stack */
    BitReader r;
    size_t produced = 0;
    uint32_t flags, final, crc = 0, storedCrc, storedSize;

    if (fileLen < 18 || file[0] != 0x1F || file[1] != 0x8B || file[2] != 8) fail("header");
    flags = file[3];
    r.p = file + 10;
    r.end = file + fileLen;
    r.code = r.bits = 0;
    if (flags & 4) { /* FEXTRA */
        uint32_t xlen = get_bits(&r, 16);
        while (xlen-- > 0)
            get_bits(&r, 8);
    }
    if (flags & 8)
        while (get_bits(&r, 8) != 0) {
        } /* FNAME */
    if (flags & 16)
        while (get_bits(&r, 8) != 0) {
        }                            /* FCOMMENT */
    if (flags & 2) get_bits(&r, 16); /* FHCRC */

    state.window = NULL; /* the whole output stays in `out`: no history ring */
    state.windowSize = 0;
    do {
        uint32_t type;
        KelInflateMode mode = kelInflateSymbolStart;
        final = get_bits(&r, 1);
        type = get_bits(&r, 2);
        if (type == 0) { /* stored: align, LEN, NLEN, the bytes */
            uint32_t len, nlen;
            get_bits(&r, r.bits % 8);
            len = get_bits(&r, 16);
            nlen = get_bits(&r, 16);
            if (len != (~nlen & 0xFFFFu) || len > outCap - produced) fail("stored block");
            while (len-- > 0)
                out[produced++] = (uint8_t)get_bits(&r, 8);
            continue;
        }
        if (type == 1)
            state.tableKind = 0; /* fixed codes: no tables to build */
        else if (type == 2)
            read_dynamic_header(&r, &state);
        else
            fail("block type 3");

        /* Decode the block's symbols. A call stops at the end-of-block code, when its source
           piece ends or when its output piece is full; it then continues where it stopped. */
        while (mode != kelInflateBlockEnd) {
            uint32_t srcLen = (uint32_t)(r.end - r.p);
            uint32_t room = (uint32_t)(outCap - produced);
            uint8_t* dst = out + produced;
            const uint8_t* before = r.p;
            if (srcLen > 4096) srcLen = 4096;
            if (room > 65536) room = 65536;
            CHECK(kelsInflate_8u(&r.p, &srcLen, &r.code, &r.bits, 0, &dst, &room,
                                 (uint32_t)produced, &mode, &state),
                  kelOk);
            if (r.p == before && out + produced == dst && mode != kelInflateBlockEnd)
                fail("truncated block or more data than ISIZE says");
            produced = (size_t)(dst - out);
        }
    } while (!final);

    /* Trailer: byte-aligned CRC-32 and ISIZE, through the same bit buffer. */
    get_bits(&r, r.bits % 8);
    storedCrc = get_bits(&r, 16);
    storedCrc |= get_bits(&r, 16) << 16;
    storedSize = get_bits(&r, 16);
    storedSize |= get_bits(&r, 16) << 16;
    if (produced > 0) CHECK(kelsCRC32_8u(out, (int32_t)produced, &crc), kelOk);
    if (crc != storedCrc || (uint32_t)produced != storedSize) fail("trailer");
    return produced;
}

int main(int argc, char** argv)
{
    const char* path = "gzip_stages_out.gz";
    size_t size, gzLen, fileLen, backLen, isize;
    uint8_t *data, *gz, *file, *back;
    int blocks;
    FILE* f;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    data = read_file(argv[1], &size);
    if (size > 0x40000000u) {
        fprintf(stderr, "this example takes files up to 1 GB\n");
        return 1;
    }
    /* Worst case: fixed codes take at most 48 bits per pair, plus headers and trailer. */
    gz = (uint8_t*)malloc(size * 6 + 1024);
    if (gz == NULL) return 1;
    gzLen = write_gzip(data, size, gz, &blocks);
    f = fopen(path, "wb");
    if (f == NULL || fwrite(gz, 1, gzLen, f) != gzLen || fclose(f) != 0) {
        perror(path);
        return 1;
    }

    file = read_file(path, &fileLen);
    /* Size the output from ISIZE, the last four bytes (the length modulo 2^32). */
    if (fileLen < 18) return 1;
    isize = (size_t)file[fileLen - 4] | (size_t)file[fileLen - 3] << 8 |
            (size_t)file[fileLen - 2] << 16 | (size_t)file[fileLen - 1] << 24;
    back = (uint8_t*)malloc(isize + 1);
    if (back == NULL) return 1;
    backLen = read_gzip(file, fileLen, back, isize);
    if (backLen != size || memcmp(back, data, size) != 0) {
        fprintf(stderr, "gzip round trip failed\n");
        return 1;
    }
    printf("gzip: %u -> %u bytes in %d blocks (%s), read back ok\n", (unsigned)size,
           (unsigned)gzLen, blocks, path);
    free(data);
    free(gz);
    free(file);
    free(back);
    return 0;
}
