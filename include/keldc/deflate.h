/* kelDC: deflate functions and records. Included by keldc.h; include that header, not this one.
 *
 * The deflate encoder is a caller-driven pipeline of stages:
 *
 *   1. The LZ77 stage (kelsDeflateLZ77_8u, kelsDeflateLZ77Fast_8u, kelsDeflateLZ77Slow_8u) turns
 *      bytes into pairs (a literal, or a match of length 3..258 and distance 1..32767) and counts
 *      the deflate symbols the pairs will use. It keeps its history index in two caller-owned
 *      hash tables.
 *   2. The caller builds Huffman codes from the counts (or takes the fixed codes) and writes the
 *      block header.
 *   3. The Huffman stage (kelsDeflateHuff_8u) writes the pairs' codes; the caller then writes the
 *      end-of-block code through the same bit state.
 *
 * Stream positions and the window. Every byte of the stream has a signed 32-bit position;
 * *srcPos is the position of the byte at *src. A byte at a position p below the call's first
 * position p0 (history) is read at window + (p - p0), so `window` is the address at which the
 * history's next byte would stand. A match that begins in the history may run on past window + 0;
 * the bytes there must repeat the source. The usual arrangement is one buffer holding history and
 * source, with window == *src.
 *
 * Hash tables (caller-owned, persistent across calls of all the functions below):
 *   hashHead  hashSize int32 entries: the most recent position inserted with each hash value.
 *   hashPrev  windowSize int32 entries: entry (p & (windowSize - 1)) holds the next older position
 *             with the same hash as p. Only the chain mode (maxChain >= 1) uses it.
 * Both sizes must be powers of two (other values inside the ranges are accepted but break the
 * chains). Before the first call of a stream the caller fills both tables with a value not above
 * -windowSize (the empty value; the stage itself writes -windowSize where it clears an entry).
 * A position is a match candidate for p only if it is greater than p - windowSize, so the largest
 * distance is windowSize - 1.
 *
 * Two hash modes fill hashHead differently, so tables filled in one mode do not serve the other:
 *   chain mode (maxChain >= 1): the CRC-32C step (register 0, no complement) of the four bytes at
 *     p taken as a little-endian word, masked with hashSize - 1; chained through hashPrev;
 *   single-probe mode (fast path with maxChain 0, levels 0, 10, 20): a rolling hash
 *     h = ((h << 5) ^ byte[p + 2]) & (hashSize - 1), started from (byte[p0] << 5) ^ byte[p0 + 1]
 *     at every call; hashPrev is neither read nor written.
 *
 * Pair arrays (filled from index 0 at every call): pairLitLen[i] (uint8) is a literal's byte or a
 * match's length minus 3 (0..255); pairDist[i] (uint16) is 0 for a literal, else the distance.
 *
 * Symbol tables: KelHuffEntry arrays of 286 (literal/length) and 30 (distance) entries. The LZ77
 * stage adds 1 (modulo 65536) to `freq` of entry b for a literal b, of entry 257 + lengthCode(L)
 * for a match of length L and of distance entry distCode(d), with the RFC 1951 codes; it never
 * counts entry 256 (end of block) and never touches `len`. The Huffman stage reads `freq` as the
 * code bits in transmission order (the RFC 1951 code bit-reversed) and `len` as its length.
 *
 * Parameter names carry no pointer prefix (the deflate, fastest-deflate and inflate families
 * share them): src, srcLen and srcPos are the source pointer, its byte count and its stream
 * position, each passed by address where the call advances it; dst and dstIdx the output buffer
 * and the count of its bytes in use; code and codeBits the pending bits; window and windowSize the
 * history; hashHead, hashPrev and hashSize the hash tables; litLen and dist prefix the two symbol
 * alphabets. The type says whether an argument is read, written or both.
 *
 * "Fast" and "Slow" name the two LZ77 paths: kelsDeflateLZ77Fast_8u is the greedy path (levels
 * whose last digit is 0..4), kelsDeflateLZ77Slow_8u the lazy one (5..9). "Fastest" is a separate
 * encoder, the one-pass path of keldc/deflate_fastest.h.
 */
#ifndef KELDC_DEFLATE_H
#define KELDC_DEFLATE_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Search parameters of the LZ77 stage (16 bytes, four signed 32-bit fields in this order). */
typedef struct KelLZ77Params {
    int32_t maxChain;   /* candidates examined per position; 0 (fast path only): single probe */
    int32_t goodLength; /* a match this long cuts the chain budget to maxChain >> 2 */
    int32_t niceLength; /* a match this long ends the search at a position */
    int32_t lazyLimit;  /* fast path: matches longer than this are not indexed (distance for
                           overlapping matches); slow path: no search while the pending match is
                           at least this long */
} KelLZ77Params;

/* The LZ77 stage with a compression level 0..29 from the library's level table. Levels whose last
 * digit is 0..4 run the fast path (greedy; 0, 10, 20 in the single-probe mode), 5..9 the slow path
 * (lazy matching). Rows (maxChain, goodLength, niceLength, lazyLimit):
 *    0: 0 0 0 0       1: 4 8 8 8        2: 4 16 16 9      3: 4 16 16 12     4: 48 32 32 16
 *    5: 32 8 32 16    6: 128 8 256 16   7: 144 8 256 16   8: 192 32 258 128 9: 256 32 258 258
 *   10: 0 0 0 0      11: 3 7 8 258     12: 3 8 16 258    13: 5 8 16 258    14: 16 32 32 258
 *   15: 24 6 32 16   16: 120 7 256 16  17: 140 7 256 16  18: 192 32 258 128 19: 512 32 258 258
 *   20: 0 0 0 0      21: 4 8 8 258     22: 4 16 16 258   23: 4 16 16 258   24: 16 32 32 258
 *   25: 32 8 32 16   26: 128 8 256 16  27: 144 8 256 16  28: 192 32 258 128 29: 512 32 258 258
 *
 * Arguments:
 *   src         in/out: address of the source pointer; advanced by the bytes consumed.
 *   srcLen      in/out: bytes available at *src; reduced by the bytes consumed.
 *   srcPos      in/out: stream position of *src; set to the position after the last byte
 *               consumed (and lowered by a rebase, see below).
 *   window      history alignment address (see the top of this file).
 *   windowSize  256..32768, a power of two.
 *   hashHead    in/out: hashSize entries.     hashPrev  in/out: windowSize entries.
 *   hashSize    256..65536, a power of two.
 *   litLenStats in/out: 286 counters.         distStats in/out: 30 counters.
 *   pairLitLen, pairDist  out: the pair arrays, room for *pairSpace pairs each.
 *   pairSpace   in/out: pairs the arrays can take; reduced by the pairs written.
 *   level       0..29.
 *   flush       below 2: only positions with a full look-ahead are processed, and up to 261
 *               bytes stay unconsumed for the next call (which must present them again, followed
 *               by new bytes); 2 or more: the source is processed to its end as far as pair space
 *               allows. In the chain mode the last three bytes of a flushed source are literals
 *               (single-probe mode: the last two).
 *
 * Rebase: when windowSize + *srcPos + *srcLen >= 0x7FFFFFFF - *srcLen (unsigned 32-bit) and
 * *srcPos > windowSize, positions restart from windowSize: *srcPos = windowSize and every table
 * entry x becomes max(max(x, -32768) - delta, -32768) with delta the old *srcPos - windowSize.
 *
 * Results (checked in this order; nothing is touched on failure):
 *   kelErrSize         level above 29 or negative;
 *   kelErrNullPointer  a null pointer argument, or a null *src;
 *   kelErrSize         windowSize outside 256..32768, then hashSize outside 256..65536;
 *   kelErrBadMode      an unusable level row (never for the table above);
 *   kelOk              otherwise, also when nothing could be processed (pair space 0, a source
 *                      shorter than the look-ahead). */
KEL_API KelResult KEL_CALL kelsDeflateLZ77_8u(const uint8_t** src, uint32_t* srcLen,
                                              int32_t* srcPos, const uint8_t* window,
                                              uint32_t windowSize, int32_t* hashHead,
                                              int32_t* hashPrev, uint32_t hashSize,
                                              KelHuffEntry* litLenStats, KelHuffEntry* distStats,
                                              uint8_t* pairLitLen, uint16_t* pairDist,
                                              int32_t* pairSpace, int32_t level, int32_t flush);

/* The fast (greedy) path with caller parameters. Same arguments as kelsDeflateLZ77_8u, with
 * `params` in place of the level. maxChain 0 runs the single-probe mode (3-byte matches, the other
 * fields unused); maxChain >= 1 the chain mode (matches of at least 4 bytes).
 * Results: kelErrNullPointer (a null pointer, a null *src, a null params), then kelErrSize
 * (windowSize, then hashSize out of range), then kelErrBadMode (maxChain below 0, or maxChain
 * not 0 and goodLength, niceLength or lazyLimit below 4), else kelOk. */
KEL_API KelResult KEL_CALL kelsDeflateLZ77Fast_8u(
    const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window,
    uint32_t windowSize, int32_t* hashHead, int32_t* hashPrev, uint32_t hashSize,
    KelHuffEntry* litLenStats, KelHuffEntry* distStats, uint8_t* pairLitLen, uint16_t* pairDist,
    int32_t* pairSpace, const KelLZ77Params* params, int32_t flush);

/* The slow (lazy) path with caller parameters; always the chain mode. With *pairSpace below 2, or
 * fewer than 262 bytes of look-ahead at the first position, it matches greedily instead. Lazy
 * evaluation never spans two calls.
 * Results: as kelsDeflateLZ77Fast_8u, except kelErrBadMode for maxChain below 1 or any of the
 * other three fields below 4. */
KEL_API KelResult KEL_CALL kelsDeflateLZ77Slow_8u(
    const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window,
    uint32_t windowSize, int32_t* hashHead, int32_t* hashPrev, uint32_t hashSize,
    KelHuffEntry* litLenStats, KelHuffEntry* distStats, uint8_t* pairLitLen, uint16_t* pairDist,
    int32_t* pairSpace, const KelLZ77Params* params, int32_t flush);

/* The Huffman stage: writes the codes of `pairCount` pairs (literal codes; length codes with
 * their extra bits; distance codes with their extra bits) into a deflate bit stream. No block
 * header and no end-of-block code: the caller writes those through the same bit state.
 *
 *   pairLitLen, pairDist  the pairs as the LZ77 stage writes them; pairCount may be 0.
 *   code, codeBits  in/out: the pending bits (oldest in bit 0), 0..16 on entry, 0..7 on return.
 *   litLenCodes     286 entries: `freq` the code bits in transmission order, `len` the length
 *                   (1..15 for every symbol used; not checked, 0 writes nothing).
 *   distCodes       30 entries, the same layout.
 *   dst, dstIdx     the output buffer and the index of its next byte; whole bytes are written
 *                   from dst + *dstIdx on and *dstIdx advances past them. There is no size
 *                   argument: the caller provides room for (*codeBits + 48 * pairCount) / 8
 *                   bytes (at least 1); bytes of that room past the final *dstIdx may be
 *                   overwritten.
 *
 * Results: kelErrNullPointer (a null pointer); kelErrBadArg when a pair's distance is above
 * 32768 (deflate has no code for it): the whole input is checked first, and then nothing is
 * written and the bit state is unchanged; else kelOk. */
KEL_API KelResult KEL_CALL kelsDeflateHuff_8u(const uint8_t* pairLitLen, const uint16_t* pairDist,
                                              uint32_t pairCount, uint16_t* code,
                                              uint32_t* codeBits, const KelHuffEntry* litLenCodes,
                                              const KelHuffEntry* distCodes, uint8_t* dst,
                                              uint32_t* dstIdx);

/* Presets a dictionary: copies its last n = min(dictLen, windowSize) bytes to window[0..n-1] as
 * the stream positions 0..n-1 and, when n >= 258, indexes positions 0..n-258 (the last 257 are
 * held back). The LZ77 stage then continues with *srcPos = n and its `window` argument at
 * window + n (the source must follow the dictionary's bytes there). The tables must be empty;
 * they are not cleared. A dictionary shorter than 3 bytes (hashKind 0) or 4 bytes (otherwise) is
 * ignored; one shorter than 258 bytes is copied but not indexed.
 *
 *   hashKind  0: the rolling hash of the single-probe mode (hashHead only); positive: the CRC-32C
 *             hash of the chain mode; negative: the rolling hash with the 4-byte minimum.
 *   window    out: at least windowSize bytes.
 *
 * Results: kelErrNullPointer (dict, hashHead, hashPrev or window null), then kelErrSize
 * (windowSize outside 256..32768, then hashSize outside 256..65536), else kelOk. */
KEL_API KelResult KEL_CALL kelsDeflateDictionarySet_8u(const uint8_t* dict, uint32_t dictLen,
                                                       int32_t* hashHead, uint32_t hashSize,
                                                       int32_t* hashPrev, uint8_t* window,
                                                       uint32_t windowSize, int32_t hashKind);

/* Indexes bytes of the history that did not pass through the LZ77 stage: every position
 * srcPos + i, i = 0..srcLen - minLen (minLen 3 for hashKind 0, else 4), is inserted in
 * increasing order; nothing when srcLen < minLen. hashKind 0: the rolling hash (started from
 * src[0], src[1]; hashHead only); any other value: the CRC-32C hash, chained through
 * hashPrev[p & (windowSize - 1)]. The kind must match the mode of the LZ77 calls that follow.
 *
 * Results: kelErrNullPointer (src, hashHead or hashPrev null), then kelErrSize (windowSize
 * outside 256..32768, then hashSize outside 256..65536), else kelOk. */
KEL_API KelResult KEL_CALL kelsDeflateUpdateHash_8u(const uint8_t* src, uint32_t srcPos,
                                                    uint32_t srcLen, int32_t* hashHead,
                                                    uint32_t hashSize, int32_t* hashPrev,
                                                    uint32_t windowSize, int32_t hashKind);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_DEFLATE_H */
