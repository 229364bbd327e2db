/* families: bzip2 bzip2/entropy checksum */
/* Writes a one-block .bz2 stream with the bzip2 stages and reads it back.

   Encoding, one block:  run-length stage -> forward BWT -> dense dictionary -> move-to-front ->
   zero-run coding -> Huffman tables and selectors -> Huffman codes. The program writes the
   stream header "BZh9", the block header (magic, block CRC, primary index, in-use bitmap) and
   the end-of-stream record (magic, combined CRC) itself.

   Decoding: the program parses those headers; the Huffman decoder reads the table section and
   the symbols (fed in pieces of 4096 bytes), the block decoder undoes zero-run coding,
   move-to-front and the BWT, and the run-length decoder restores the bytes.

   A block holds at most 899,981 run-length coded bytes (level 9); a longer input is cut to what
   fits in one block, and the program says so. */
#include "common.h"

#include <string.h>

#define BLOCK_MAX (9 * 100000 - 19) /* run-length coded bytes of a level-9 block */
#define SYMS_MAX (9 * 100000 + 1)   /* the most symbols a level-9 block can have */

/* ----------------------------------------------------------------------------------------------
 * Bit writer and reader with the accumulator that the Huffman functions share: 32 bits,
 * left-aligned (the next bit is the most significant), 0 to 32 pending; bytes go out most
 * significant bit first.
 * -------------------------------------------------------------------------------------------- */
typedef struct {
    uint8_t* buf;      /* writer: output bytes */
    int32_t len;       /* writer: bytes written */
    const uint8_t* in; /* reader: next input byte */
    uint32_t code;
    int32_t bits;
} Bits;

/* Moves whole pending bytes to the output (the library's calls may leave up to 32 bits). */
static void drain(Bits* w)
{
    while (w->bits >= 8) {
        w->buf[w->len++] = (uint8_t)(w->code >> 24);
        w->code <<= 8;
        w->bits -= 8;
    }
}

static void put_bits(Bits* w, uint32_t v, int n) /* n <= 24, at most 7 bits pending */
{
    w->code |= (v & ((1u << n) - 1u)) << (32 - w->bits - n);
    w->bits += n;
    drain(w);
}

static uint32_t get_bits(Bits* r, const uint8_t* end, int n) /* n <= 24 */
{
    uint32_t v;
    while (r->bits < n) {
        if (r->in == end) {
            fprintf(stderr, ".bz2 stream truncated\n");
            exit(1);
        }
        r->code |= (uint32_t)*r->in++ << (24 - r->bits);
        r->bits += 8;
    }
    v = r->code >> (32 - n);
    r->code <<= n;
    r->bits -= n;
    return v;
}

static void put32(Bits* w, uint32_t v)
{
    put_bits(w, v >> 16, 16);
    put_bits(w, v & 0xFFFFu, 16);
}

static uint32_t get32(Bits* r, const uint8_t* end)
{
    uint32_t hi = get_bits(r, end, 16);
    return hi << 16 | get_bits(r, end, 16);
}

/* Compresses the first bytes of data (as many as one block takes) into out; returns the
   stream's length and the number of input bytes it holds in *consumed. */
static int32_t compress_block(const uint8_t* data, int32_t size, uint8_t* out, int32_t* consumed)
{
    KelBz2RleState rle;
    KelMtfState mtf;
    KelBz2HuffEncState* huff;
    uint8_t *block, *last, *work, inUse[256];
    uint16_t* syms;
    uint32_t freq[258], workSize = 0, blockCrc = 0;
    const uint8_t* src = data;
    int32_t srcLen = size, n = BLOCK_MAX - 1, one = 1, index, dict, symLen, ranksLeft, stateSize;
    int32_t room, g, k;
    uint16_t groups = 0;
    const uint8_t* rp;
    const uint16_t* sp;
    Bits w = {0, 0, 0, 0, 0};
    KelResult r;

    block = (uint8_t*)malloc(BLOCK_MAX);
    last = (uint8_t*)malloc(BLOCK_MAX);
    syms = (uint16_t*)malloc(sizeof(uint16_t) * (BLOCK_MAX + 1));
    if (block == NULL || last == NULL || syms == NULL) exit(1);

    /* 1. Run-length stage, keeping one byte of room for the count of a run still open at the
          end. kelWarnDstFull: the block is full and source bytes remain for a next block. */
    CHECK(kelsEncodeRLEInit_BZ2_8u(&rle), kelOk);
    r = kelsEncodeRLE_BZ2_8u(&src, &srcLen, block, &n, &rle);
    if (r != kelOk && r != kelWarnDstFull) CHECK(r, kelOk);
    CHECK(kelsEncodeRLEFlush_BZ2_8u(block + n, &one, &rle), kelOk);
    n += one;
    *consumed = (int32_t)(src - data);
    CHECK(kelsRLEGetInUseTable_8u(inUse, &rle), kelOk);
    /* The block CRC covers the input bytes, before any stage. */
    CHECK(kelsCRC32_BZ2_8u(data, *consumed, &blockCrc), kelOk);

    /* 2. Forward BWT into a separate array, with its work buffer. */
    CHECK(kelsBWTFwdGetSize_8u(n, &workSize), kelOk);
    work = (uint8_t*)malloc(workSize);
    if (work == NULL) exit(1);
    CHECK(kelsBWTFwd_8u(block, last, n, &index, work), kelOk);
    free(work);

    /* 3. Dense dictionary and 4. move-to-front, both in place. */
    CHECK(kelsReduceDictionary_8u_I(inUse, last, n, &dict), kelOk);
    CHECK(kelsMTFInit_8u(&mtf), kelOk);
    CHECK(kelsMTFFwd_8u(last, last, n, &mtf), kelOk);

    /* 5. Zero-run coding of the whole block in one call (room for one symbol per rank), then
          the end-of-block symbol, counted too. The alphabet: dict + 2 symbols. */
    memset(freq, 0, sizeof freq);
    rp = last;
    ranksLeft = n;
    symLen = n;
    CHECK(kelsEncodeZ1Z2_BZ2_8u16u(&rp, &ranksLeft, syms, &symLen, freq), kelOk);
    syms[symLen] = (uint16_t)(dict + 1);
    ++freq[dict + 1];
    ++symLen;

    /* Stream header and block header. */
    w.buf = out;
    put_bits(&w, 0x425A68u, 24); /* "BZh" */
    put_bits(&w, '9', 8);        /* block size 900k */
    put_bits(&w, 0x314159u, 24); /* block magic */
    put_bits(&w, 0x265359u, 24);
    put32(&w, blockCrc);
    put_bits(&w, 0, 1); /* not randomised */
    put_bits(&w, (uint32_t)index, 24);
    for (g = 0; g < 16; ++g) /* in-use bitmap: which groups of 16 byte values occur ... */
        for (k = 0; k < 16; ++k)
            if (inUse[g * 16 + k]) groups |= (uint16_t)(0x8000u >> g);
    put_bits(&w, groups, 16);
    for (g = 0; g < 16; ++g) { /* ... and which values within each such group */
        uint32_t m = 0;
        if (!(groups & (0x8000u >> g))) continue;
        for (k = 0; k < 16; ++k)
            if (inUse[g * 16 + k]) m |= 0x8000u >> k;
        put_bits(&w, m, 16);
    }

    /* 6. Huffman tables and selectors. The record points into itself: it stays where
          kelsEncodeHuffInit_BZ2_16u8u prepared it until the block is coded. */
    CHECK(kelsEncodeHuffGetSize_BZ2_16u8u(symLen, &stateSize), kelOk);
    huff = (KelBz2HuffEncState*)malloc((size_t)stateSize);
    if (huff == NULL) exit(1);
    CHECK(kelsEncodeHuffInit_BZ2_16u8u(dict + 2, freq, syms, symLen, huff), kelOk);
    /* The table section: at most 18 + 7 per selector + (5 + 33 * 258) per table bits. */
    room = (18 + 7 * ((symLen + 49) / 50) + 6 * (5 + 33 * 258)) / 8 + 8;
    CHECK(kelsPackHuffContext_BZ2_16u8u(&w.code, &w.bits, out + w.len, &room, huff), kelOk);
    w.len += room;
    drain(&w);
    /* 7. The symbols: 17 bits per symbol plus 4 bytes always suffice. */
    sp = syms;
    room = (symLen * 17 + 7) / 8 + 4;
    k = symLen;
    CHECK(kelsEncodeHuff_BZ2_16u8u(&w.code, &w.bits, &sp, &k, out + w.len, &room, huff), kelOk);
    w.len += room;
    drain(&w);

    /* End of stream: magic, the combined CRC (one block: its CRC), padding. */
    put_bits(&w, 0x177245u, 24);
    put_bits(&w, 0x385090u, 24);
    put32(&w, blockCrc);
    if (w.bits > 0) put_bits(&w, 0, 8 - w.bits);
    free(huff);
    free(block);
    free(last);
    free(syms);
    return w.len;
}

/* Decodes a one-block stream made by compress_block into out (capacity cap); returns the
   number of bytes. */
static int32_t decompress_block(const uint8_t* bz, int32_t bzLen, uint8_t* out, int32_t cap)
{
    const uint8_t* end = bz + bzLen;
    Bits r = {0, 0, 0, 0, 0};
    uint8_t inUse[256], *block, *work;
    uint16_t* syms;
    uint32_t storedCrc, index, groups, blockLen = BLOCK_MAX, workSize, crc = 0;
    int32_t dict = 0, stateSize, nsyms = 0, g, k, outLen;
    KelBz2HuffDecState* huff;
    KelBz2RleState rle;
    KelResult res;
    const uint8_t* src;
    uint8_t* dst;
    int32_t srcLen, room;

    r.in = bz;
    if (get_bits(&r, end, 24) != 0x425A68u || get_bits(&r, end, 8) != '9') goto bad;
    if (get_bits(&r, end, 24) != 0x314159u || get_bits(&r, end, 24) != 0x265359u) goto bad;
    storedCrc = get32(&r, end);
    if (get_bits(&r, end, 1) != 0) goto bad; /* randomised blocks are not supported here */
    index = get_bits(&r, end, 24);
    groups = get_bits(&r, end, 16);
    memset(inUse, 0, sizeof inUse);
    for (g = 0; g < 16; ++g) {
        uint32_t m;
        if (!(groups & (0x8000u >> g))) continue;
        m = get_bits(&r, end, 16);
        for (k = 0; k < 16; ++k)
            if (m & (0x8000u >> k)) inUse[g * 16 + k] = 1, ++dict;
    }
    if (dict == 0) goto bad;

    /* Huffman decoder record, sized for the largest level-9 block. It points into itself: do
       not move it after the init. A record sized for fewer symbols would lower lenCount[0]. */
    CHECK(kelsDecodeHuffGetSize_BZ2_8u16u(SYMS_MAX, &stateSize), kelOk);
    huff = (KelBz2HuffDecState*)malloc((size_t)stateSize);
    syms = (uint16_t*)malloc(sizeof(uint16_t) * SYMS_MAX);
    if (huff == NULL || syms == NULL) exit(1);
    CHECK(kelsDecodeHuffInit_BZ2_8u16u(dict + 2, huff), kelOk);
    huff->lenCount[0] = (SYMS_MAX + 49) / 50;

    /* Table section, then the symbols, from pieces of at most 4096 bytes: both calls keep their
       progress in the record and ask for more with kelWarnSrcExhausted. */
    do {
        src = r.in;
        srcLen = (int32_t)(end - r.in) < 4096 ? (int32_t)(end - r.in) : 4096;
        if (srcLen < 1) goto bad;
        res = kelsUnpackHuffContext_BZ2_8u16u(&r.code, &r.bits, &src, &srcLen, huff);
        r.in = src;
    } while (res == kelWarnSrcExhausted);
    CHECK(res, kelOk);
    do {
        int32_t got = SYMS_MAX - nsyms;
        src = r.in;
        srcLen = (int32_t)(end - r.in) < 4096 ? (int32_t)(end - r.in) : 4096;
        if (srcLen < 1) goto bad;
        res = kelsDecodeHuff_BZ2_8u16u(&r.code, &r.bits, &src, &srcLen, syms + nsyms, &got, huff);
        r.in = src;
        if (res < 0) CHECK(res, kelOk);
        nsyms += got;
    } while (res == kelWarnSrcExhausted);
    CHECK(res, kelOk); /* kelOk: the end-of-block symbol was read (it is not counted) */

    /* Zero-run decoding, inverse move-to-front and inverse BWT in one call. */
    block = (uint8_t*)malloc(BLOCK_MAX);
    CHECK(kelsDecodeBlockGetSize_BZ2_8u(BLOCK_MAX, &workSize), kelOk);
    work = (uint8_t*)malloc(workSize);
    if (block == NULL || work == NULL) exit(1);
    CHECK(kelsDecodeBlock_BZ2_16u8u(syms, nsyms, block, &blockLen, (int32_t)index, (uint32_t)dict,
                                    inUse, work),
          kelOk);

    /* Run-length decoding: the whole block in one call (kelWarnDstFull would mean more output
       than cap), then the copies still pending. */
    CHECK(kelsDecodeRLEStateInit_BZ2_8u(&rle), kelOk);
    src = block;
    srcLen = (int32_t)blockLen;
    dst = out;
    room = cap;
    CHECK(kelsDecodeRLEState_BZ2_8u(&src, &srcLen, &dst, &room, &rle), kelOk);
    CHECK(kelsDecodeRLEStateFlush_BZ2_8u(&rle, &dst, &room), kelOk);
    outLen = (int32_t)(dst - out);

    /* Block CRC, then the end-of-stream record after the block's last bit. */
    if (outLen > 0) CHECK(kelsCRC32_BZ2_8u(out, outLen, &crc), kelOk);
    if (crc != storedCrc) goto bad;
    if (get_bits(&r, end, 24) != 0x177245u || get_bits(&r, end, 24) != 0x385090u) goto bad;
    if (get32(&r, end) != crc) goto bad; /* combined CRC of a one-block stream */
    free(huff);
    free(syms);
    free(block);
    free(work);
    return outLen;
bad:
    fprintf(stderr, "invalid .bz2 stream\n");
    exit(1);
}

int main(int argc, char** argv)
{
    const char* path = "bzip2_stages_out.bz2";
    size_t size, fileLen;
    uint8_t *data, *bz, *file, *back;
    int32_t n, bzLen, consumed, backLen;
    FILE* f;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    data = read_file(argv[1], &size);
    if (size == 0) {
        fprintf(stderr, "need a non-empty file\n");
        return 1;
    }
    n = size > 0x10000000u ? 0x10000000 : (int32_t)size;
    /* Room for the headers, the table section and 17 bits per symbol. */
    bz = (uint8_t*)malloc((size_t)SYMS_MAX * 17 / 8 + 65536);
    if (bz == NULL) return 1;
    bzLen = compress_block(data, n, bz, &consumed);
    f = fopen(path, "wb");
    if (f == NULL || fwrite(bz, 1, (size_t)bzLen, f) != (size_t)bzLen || fclose(f) != 0) {
        perror(path);
        return 1;
    }

    file = read_file(path, &fileLen);
    back = (uint8_t*)malloc((size_t)consumed + 1);
    if (back == NULL) return 1;
    backLen = decompress_block(file, (int32_t)fileLen, back, consumed + 1);
    if (backLen != consumed || memcmp(back, data, (size_t)consumed) != 0) {
        fprintf(stderr, "bzip2 round trip failed\n");
        return 1;
    }
    printf("bzip2: %d -> %d bytes in one block (%s), read back ok%s\n", (int)consumed, (int)bzLen,
           path, (size_t)consumed < size ? " (input cut to one block)" : "");
    free(data);
    free(bz);
    free(file);
    free(back);
    return 0;
}
