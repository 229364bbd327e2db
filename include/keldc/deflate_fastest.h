/* kelDC: the fastest deflate path. Included by keldc.h; include that header, not this one.
 *
 * A one-pass deflate (RFC 1951) encoder: a greedy LZ77 search with one hash probe per position
 * whose symbols go straight into the bit stream through Huffman code tables (no pair buffer).
 *
 * Stream positions, the window and the hash table work as for the LZ77 stage (keldc/deflate.h):
 * *srcPos is the stream position of *src; history before it is read at window + (p - *srcPos);
 * hashHead has hashSize (a power of two, 256..65536) signed 32-bit entries that the caller fills
 * with a value not above -windowSize before the first call of a stream. The hash of position p is
 * the CRC-32C step (register 0, no complement) of the four bytes at p as a little-endian word,
 * masked with hashSize - 1; each position sees one candidate, the last one inserted with its
 * hash. Matches are 4..258 bytes long, at distances 1..windowSize - 1. After a match the next
 * three positions are indexed.
 *
 * Dynamic codes, the usual sequence:
 *   1. kelsDeflateLZ77FastestGetStat_8u over the data (or a sample) counts the symbols;
 *   2. kelsDeflateLZ77FastestGenHuffTable_8u builds code tables from the counts;
 *   3. kelsDeflateLZ77FastestGenHeader_8u writes the dynamic block header of those tables;
 *   4. the caller puts the three block-type bits (final flag, type 2) into the pending bits and
 *      calls kelsDeflateLZ77FastestPrecompHeader_8u at stream position 0 with the header, then
 *      continues the block with more calls; finally it writes the end-of-block code
 *      (litLenCodes[256]) and pads the last byte.
 * For fixed codes the caller puts the bits 1, 1, 0 (final, type 1) into the pending bits and calls
 * kelsDeflateLZ77Fastest_8u without tables; the end-of-block code is seven zero bits.
 *
 * Bit state: *code holds the pending bits (oldest in bit 0), *codeBits their number (0..16).
 * Output: dst is where this call's first byte goes; dstLen is the size of the caller's buffer and
 * *dstIdx the number of its bytes already used, so a call writes at most dstLen - *dstIdx bytes
 * from dst on and advances *dstIdx by the bytes written (dst itself is not changed). Running out
 * of room is not an error: the call returns kelOk with the source consumed as far as it got; it
 * never takes a symbol whose bits could be neither stored nor kept in *code.
 *
 * Parameter names are those of the LZ77 stage (keldc/deflate.h); litLenFreq and distFreq are the
 * symbol counts, header, headerBytes and headerBits a dynamic block header. "Fastest" names this
 * one-pass path as a whole: one hash probe per position, symbols coded as they are found; it is
 * not the greedy "Fast" path of the LZ77 stage.
 */
#ifndef KELDC_DEFLATE_FASTEST_H
#define KELDC_DEFLATE_FASTEST_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes with the fixed codes (litLenCodes and distCodes null) or caller tables.
 *   src, srcLen, srcPos  in/out: the source pointer, its bytes and its stream position; advanced
 *               past the bytes consumed (*srcPos may also be lowered by a rebase, see below).
 *   window      history alignment address; windowSize 256..32768 (a power of two).
 *   hashHead    in/out: hashSize entries; hashSize 256..65536 (a power of two).
 *   code, codeBits  in/out: the pending bits.
 *   dst, dstLen, dstIdx  the output (see the top of this file).
 *   litLenCodes 286 entries (`freq` the code bits in transmission order, `len` the length) or null
 *               for the fixed codes; distCodes 30 entries, null exactly when litLenCodes is.
 *   flush       below 2: positions with fewer than 258 bytes ahead are left for a later call;
 *               2 or more: the source is encoded to its end (the last three bytes as literals).
 * With caller tables, a call at *srcPos 0 starts a stream and needs the header: use
 * kelsDeflateLZ77FastestPrecompHeader_8u for it.
 *
 * Rebase: when windowSize + *srcPos + *srcLen >= 0x7FFFFFFF - *srcLen (unsigned 32-bit) and
 * *srcPos > windowSize, positions restart from windowSize: *srcPos = windowSize and every hashHead
 * entry x becomes max(max(x, -32768) - delta, -32768), delta being the old *srcPos - windowSize.
 *
 * Results, checked in this order:
 *   kelErrNullPointer  src, srcLen, srcPos, window, hashHead, code, codeBits, dst or dstIdx null,
 *                      or *src null;
 *   kelErrSize         windowSize outside 256..32768, then hashSize outside 256..65536, then
 *                      *dstIdx >= dstLen;
 *   kelErrNullPointer  litLenCodes null with distCodes given, or litLenCodes given without
 *                      distCodes; caller tables at *srcPos 0 (after the rebase: no header);
 *   kelErrSize         with caller tables, when the stream position ends within its first 258
 *                      bytes, its first byte is a literal stored first; fewer than 8 bytes of
 *                      room after it end the call with this code and the pointers and bit state
 *                      unchanged;
 *   kelOk              otherwise. */
KEL_API KelResult KEL_CALL kelsDeflateLZ77Fastest_8u(
    const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window,
    uint32_t windowSize, int32_t* hashHead, uint32_t hashSize, uint16_t* code, uint32_t* codeBits,
    uint8_t* dst, uint32_t dstLen, uint32_t* dstIdx, const KelHuffEntry* litLenCodes,
    const KelHuffEntry* distCodes, int32_t flush);

/* As kelsDeflateLZ77Fastest_8u, and at the start of a stream (*srcPos 0 after the rebase, with
 * caller tables) the dynamic block header is written first: the pending bits, then the header
 * from its fourth bit on (its first three bits, the final flag and the block type, are the
 * caller's and are not copied).
 *   header      headerBits bits packed from bit 0 of the first byte, as written by
 *               kelsDeflateLZ77FastestGenHeader_8u; null with the fixed codes.
 *   headerBits  its length in bits, at least 1 when header is given.
 * Results: those of kelsDeflateLZ77Fastest_8u, with these in place of the header case:
 *   kelErrNullPointer  header given with the fixed codes; header null with caller tables at
 *                      *srcPos 0;
 *   kelErrSize         header given with headerBits below 1 (before the rebase); at *srcPos 0,
 *                      (*codeBits - 3 + headerBits) / 8 + 1 above the room dstLen - *dstIdx. */
KEL_API KelResult KEL_CALL kelsDeflateLZ77FastestPrecompHeader_8u(
    const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window,
    uint32_t windowSize, int32_t* hashHead, uint32_t hashSize, uint16_t* code, uint32_t* codeBits,
    uint8_t* dst, uint32_t dstLen, uint32_t* dstIdx, const KelHuffEntry* litLenCodes,
    const KelHuffEntry* distCodes, const uint8_t* header, int32_t headerBits, int32_t flush);

/* The search of the fastest path without output: counts symbols for dynamic codes. Each literal
 * adds 1 to litLenFreq[byte]; each match of length L and distance d adds 1 to
 * litLenFreq[257 + lengthCode(L)] and distFreq[distCode(d)] (RFC 1951 codes). The positions,
 * window and hashHead advance as in the encoder (no rebase).
 *   litLenFreq  in/out: 286 unsigned 32-bit counts.   distFreq  in/out: 30 counts.
 *   flush       below 2: stops where fewer than 258 bytes lie ahead; 2 or more: to the end.
 * Results: kelErrNullPointer (src, srcLen, srcPos, window or hashHead null, then *src,
 * litLenFreq or distFreq null), kelErrSize (windowSize, then hashSize out of range), else
 * kelOk. */
KEL_API KelResult KEL_CALL kelsDeflateLZ77FastestGetStat_8u(const uint8_t** src, uint32_t* srcLen,
                                                            int32_t* srcPos, const uint8_t* window,
                                                            uint32_t windowSize, int32_t* hashHead,
                                                            uint32_t hashSize, uint32_t* litLenFreq,
                                                            uint32_t* distFreq, int32_t flush);

/* Builds length-limited Huffman codes from the counts: at most 15 bits for the 286 literal/length
 * symbols and 9 bits for the 30 distance symbols; every symbol gets a code (a count of 0 weighs
 * as 1), so the tables encode any data. The lengths come from a Huffman merge over the counts,
 * repeated with every count raised by 1, 2, ... (up to 4095) until the deepest code fits; the
 * codes are the canonical RFC 1951 codes, stored bit-reversed in `freq`.
 *   litLenFreq, distFreq  286 and 30 counts.   litLenCodes, distCodes  out: the tables.
 * Results: kelErrNullPointer (an argument null, tested in order), kelErrCodeLimit (an alphabet
 * did not fit its limit; both tables are written all the same), else kelOk. */
KEL_API KelResult KEL_CALL kelsDeflateLZ77FastestGenHuffTable_8u(const uint32_t* litLenFreq,
                                                                 const uint32_t* distFreq,
                                                                 KelHuffEntry* litLenCodes,
                                                                 KelHuffEntry* distCodes);

/* Writes the RFC 1951 dynamic block header of the tables' code lengths (only `len` is read):
 * final flag 1, type 2, 286 literal/length and 30 distance lengths, run-length coded with a
 * code-length code of at most 7 bits.
 *   header       out: the header packed from bit 0 of the first byte; 286 bytes always suffice
 *                (a header has at most 2286 bits); the bits above its end in the last byte are 0.
 *   headerBytes  out: its length in whole bytes.   headerBits  out: its length in bits.
 * Results: kelErrNullPointer (an argument null, tested in order), kelErrCodeLimit (a code length
 * above 15, which no header can carry; nothing written), else kelOk. */
KEL_API KelResult KEL_CALL kelsDeflateLZ77FastestGenHeader_8u(const KelHuffEntry* litLenCodes,
                                                              const KelHuffEntry* distCodes,
                                                              uint8_t* header,
                                                              uint32_t* headerBytes,
                                                              uint32_t* headerBits);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_DEFLATE_FASTEST_H */
