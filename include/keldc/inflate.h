/* kelDC: inflate functions and records. Included by keldc.h; include that header, not this one.
 *
 * Decoding of deflate (RFC 1951) block data in two steps that the caller drives:
 *   - for a dynamic block, the caller reads the code lengths from the block header and builds the
 *     decoding tables with kelsInflateBuildHuffTable; for a fixed block it sets tableKind to 0;
 *   - kelsInflate_8u decodes the block's symbols, resumable at any bit, until the end-of-block
 *     code, the end of the source or a full destination.
 * The zlib/gzip framing, block headers, stored blocks and the history ring are the caller's.
 *
 * Parameter names are those of the deflate families (keldc/deflate.h): src and srcLen, dst, dstLen
 * and dstIdx, code and codeBits for the bit buffer, winIdx for the history ring, state for the
 * record; codeLens, litLenCount and distCount for a dynamic header's code lengths. No function or
 * mode of this family is called "fast": kelsInflate_8u decodes long stretches with an internal
 * loop that needs no bounds check per symbol while both buffers have ample room, and finishes with
 * the resumable step-by-step decoder; the caller sees one decoder.
 */
#ifndef KELDC_INFLATE_H
#define KELDC_INFLATE_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the decoding-table area of KelInflateState in bytes. */
#define KEL_INFLATE_TABLE_BYTES 7168

/* The caller-allocated inflate record (allocate sizeof(KelInflateState) bytes, no particular
 * alignment). The caller sets window and windowSize once per stream, and before each block
 * either sets tableKind to 0 (fixed codes) or calls kelsInflateBuildHuffTable. On the 32-bit
 * build the record is 7208 bytes: window at 0, windowSize 4, tableKind 8, reserved 12, the
 * resume fields 16..31, maxLitLenBits 32, maxDistBits 36, tables 40. */
typedef struct KelInflateState {
    uint8_t* window;     /* history ring (bytes before the output buffer), or null for none */
    uint32_t windowSize; /* ring size in bytes, a power of two (32768 for deflate) */
    uint32_t tableKind;  /* 0 fixed codes, 1 two-level tables, 2 compact tables */
    uint32_t reserved;
    /* Where kelsInflate_8u stopped inside a symbol; written and read by kelsInflate_8u only. */
    uint32_t resumeStep;
    uint32_t resumeLength;
    uint32_t resumeExtraBits;
    uint32_t resumeDistance;
    uint32_t maxLitLenBits; /* longest literal/length code (compact tables only) */
    uint32_t maxDistBits;   /* longest distance code (compact tables only) */
    /* Decoding tables. Two-level layout (tableKind 0 and 1), areas in bytes from the start:
     * literal/length primary values 0 (1024 x u8), secondary values 1024 (512 x u8), primary
     * flags 1536 (1024 x u8), secondary flags 2560 (512 x u8); distance primary values 3072
     * (1024 x u16), secondary values 5120 (256 x u16), primary flags 5632 (1024 x u8),
     * secondary flags 6656 (256 x u8). Compact layout (tableKind 2): 2^maxLitLenBits u16
     * literal/length entries at 0, 2^maxDistBits u8 distance entries at 2 x 2^maxLitLenBits,
     * 2^maxDistBits u16 base distances 1024 bytes after those. 16-bit entries are little-endian. */
    uint8_t tables[KEL_INFLATE_TABLE_BYTES];
} KelInflateState;

/* Progress of kelsInflate_8u (in/out). */
typedef uint32_t KelInflateMode;
enum {
    kelInflateBlockEnd = 0,    /* the end-of-block code has just been consumed */
    kelInflateSymbolStart = 1, /* stopped between two symbols */
    kelInflateInSymbol = 2     /* stopped inside a symbol; the rest waits in the record */
};

/* Builds the decoding tables of a dynamic block from its code lengths.
 *   codeLens     litLenCount literal/length code lengths followed by distCount distance code
 *                lengths, each 0 (no code) or 1..15 bits.
 *   litLenCount  0..288 literal/length lengths.
 *   distCount    0..30 distance lengths.
 *   state        out: tableKind, the tables and (compact layout) maxLitLenBits and maxDistBits
 *                are written; window, windowSize and the resume fields are left alone.
 * Each set of lengths must form a complete prefix code. Exceptions: a single literal/length or
 * distance code of length 1; no distance code at all; and, with distCount 30, a distance code
 * that lacks at most two codes of its longest length, the places that distance codes 30 and 31
 * take in a 32-code alphabet. So the fixed-code lengths (288 literal/length lengths 8, 9, 7, 8
 * for 0-143, 144-255, 256-279, 280-287 and 30 distance lengths of 5) build tables that decode
 * fixed blocks like tableKind 0. Indices that belong to no code decode as invalid codes.
 * The compact layout is chosen when the longest literal/length code has at most 11 bits and the
 * longest distance code at most 10; it needs litLenCount >= 257 and a code for symbol 256.
 * Results:
 *   kelOk              the tables are built.
 *   kelErrNullPointer  codeLens or state is null.
 *   kelErrSize         litLenCount > 288 or distCount > 30.
 *   kelErrSrcData      a length above 15, no literal/length code, an over-subscribed or
 *                      incomplete code (beyond the exceptions above), or for the compact layout
 *                      litLenCount < 257 or no end-of-block code. The record is not changed. */
KEL_API KelResult KEL_CALL kelsInflateBuildHuffTable(const uint16_t* codeLens, uint32_t litLenCount,
                                                     uint32_t distCount, KelInflateState* state);

/* Decodes the symbols of one fixed or dynamic deflate block, resumable at any bit.
 *   src       in/out: the next compressed byte; advanced by the bytes moved into the bit buffer.
 *   srcLen    in/out: compressed bytes left at *src.
 *   code      in/out: the bit buffer; the next stream bit in bit 0.
 *   codeBits  in/out: bits pending in *code, 0..32.
 *   winIdx    ring index of the byte after the one that precedes the output buffer: the byte at
 *             *dst - dstIdx - 1 is window[(winIdx - 1) mod windowSize]; at most windowSize.
 *   dst       in/out: the next byte to write.
 *   dstLen    in/out: bytes of room at *dst.
 *   dstIdx    bytes of earlier output right before *dst that distances may reach (not written
 *             back: the caller adds the bytes written).
 *   mode      in/out: kelInflateInSymbol continues the symbol saved in the record, any other
 *             value starts at a symbol boundary; on kelOk it says where the call stopped.
 *   state     tables and resume fields (see KelInflateState).
 * The call stops at the end-of-block code (kelInflateBlockEnd), when the source ends inside a
 * symbol (kelInflateSymbolStart or kelInflateInSymbol; call again with more source) or when a
 * literal or match needs room that *dstLen lacks (kelInflateInSymbol; call again with room).
 * Distances reach the dstIdx bytes before *dst, then the ring. On return *code never holds more
 * than 32 bits: whole bytes read ahead but not used are given back to the source.
 * Results:
 *   kelOk              see mode.
 *   kelErrNullPointer  a null argument, *src or *dst.
 *   kelErrSize         *codeBits > 32, or winIdx > windowSize.
 *   kelErrSrcData      tableKind not 0, 1 or 2, or compact maxima above 11 / 10 bits (nothing
 *                      consumed); an invalid literal/length symbol or distance code; a distance
 *                      beyond dstIdx bytes when window is null, or beyond dstIdx + windowSize;
 *                      a resume step that the record cannot hold. Pointers, lengths and the bit
 *                      buffer are written back as they stood at the failing code; mode is not
 *                      written. */
KEL_API KelResult KEL_CALL kelsInflate_8u(const uint8_t** src, uint32_t* srcLen, uint32_t* code,
                                          uint32_t* codeBits, uint32_t winIdx, uint8_t** dst,
                                          uint32_t* dstLen, uint32_t dstIdx, KelInflateMode* mode,
                                          KelInflateState* state);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_INFLATE_H */
