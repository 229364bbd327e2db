/* kelDC: lz4 functions and records. Included by keldc.h; include that header, not this one.
 *
 * LZ4 block coding: the block decoders, the fast encoder and its bounded form, the dictionary
 * encoders (blocks that refer back into earlier data) and the high-compression (HC) encoder.
 * Every function handles one whole block per call; the frame around the blocks is the caller's.
 * All lengths are signed 32-bit byte counts. Work tables are caller memory sized by the size
 * queries; they need no particular alignment.
 *
 * Parameter names follow the LZ4 library's own: source and sourceLen for the input, dest and
 * destLen for the output (destLen in/out: capacity in, bytes written out), sourceIdx and destIdx
 * for a block's first coordinate in a stream or in the destination buffer, dict and dictLen for a
 * separate dictionary, hashTable or hcTables for the caller's work tables. A length that the call
 * reports back is passed by address under the same name.
 *
 * "Fast" names one thing here: the fast encoder (kelsEncodeLZ4_8u, its bounded form
 * kelsEncodeLZ4Safe_8u, and the dictionary encoders built on it), which probes one hash-table
 * entry per position, keeps no chains and skips ahead faster the longer it finds no match. The
 * other encoder is the high-compression (HC) one; "Safe" marks the forms bounded by a capacity.
 */
#ifndef KELDC_LZ4_H
#define KELDC_LZ4_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Decoders
 * ------------------------------------------------------------------------------------------- */

/* Decodes one LZ4 block whose matches refer only to its own output.
 *   source     the block, sourceLen bytes (at least 1)
 *   dest       where the decoded bytes go
 *   destLen    in: capacity of dest in bytes (at least 1); out: number of bytes decoded, or -1
 *              after a warning or a data error
 * Decoding stops with kelOk at the end of the source, or when a literal run fills the capacity
 * exactly (the source bytes after it are then not examined). A block may end after any literal
 * run or right after a match.
 * Results:
 *   kelOk                the block was decoded; *destLen = bytes decoded
 *   kelWarnDstFull       a literal run or a match would end beyond the capacity; *destLen = -1
 *   kelWarnSrcExhausted  a literal run, a match offset or a match-length extension would lie
 *                        beyond the end of the source (a truncated block); *destLen = -1
 *   kelErrSrcData        a match offset of 0, or one that reaches before dest[0]; *destLen = -1
 *   kelErrSize           sourceLen < 1 or *destLen < 1 (nothing written), or a literal or match
 *                        length that does not fit in a positive signed 32-bit value (*destLen
 *                        unchanged)
 *   kelErrNullPointer    source, dest or destLen is null
 * After a warning or an error during decoding, dest holds the output of every sequence that was
 * completed; the bytes after it, up to the capacity, are unspecified. Nothing is ever read
 * outside source[0 .. sourceLen) or written outside dest[0 .. capacity). */
KEL_API KelResult KEL_CALL kelsDecodeLZ4_8u(const uint8_t* source, int32_t sourceLen, uint8_t* dest,
                                            int32_t* destLen);

/* Decodes one LZ4 block whose matches may also refer to history: a dictionary and earlier output
 * that the caller keeps in dest. Every byte that a match copies has a history coordinate c
 * counted from dest: c < dictLen reads dict[c], c >= dictLen reads dest[c]. This block's output
 * starts at coordinate destIdx, that is at dest + destIdx.
 *   source     the block
 *   sourceLen  in: length of the block in bytes (at least 1); out (only without a dictionary,
 *              on kelOk and on the warnings): number of source bytes consumed (after a warning,
 *              those of the sequences completed before the one that stopped)
 *   dest       origin of the history coordinates
 *   destIdx    coordinate of this block's first output byte
 *   destLen    in: capacity in bytes counted from dest + destIdx (at least 1); out: number of
 *              bytes decoded, or -1 after a warning or a data error
 *   dict       the dictionary, may be null
 *   dictLen    its length in bytes (at least 1 when dict is not null; 0 means no dictionary)
 * Without a dictionary (dict null or dictLen 0) the call works as kelsDecodeLZ4_8u on the output
 * start dest + destIdx, except that matches may reach back into dest[0 .. destIdx) and the
 * consumed length is returned. With a dictionary, a match whose source begins in the dictionary
 * and runs past its end continues at dest[dictLen]; decoding does not stop when a literal run
 * fills the capacity (a following match then gives kelWarnDstFull); *sourceLen is not written.
 * Results:
 *   kelOk, kelWarnDstFull, kelWarnSrcExhausted: as for kelsDecodeLZ4_8u
 *   kelErrSrcData        a match offset of 0, or one that reaches before coordinate 0;
 *                        *destLen = -1
 *   kelErrSize           *sourceLen < 1, *destLen < 1, or (with a dictionary) dictLen < 1, or a
 *                        length overflow as for kelsDecodeLZ4_8u
 *   kelErrNullPointer    source, sourceLen, dest or destLen is null (without a dictionary also
 *                        when dest + destIdx would be null)
 * Nothing is read outside the source, the dictionary or dest[0 .. output position), and nothing
 * is written outside the capacity. */
KEL_API KelResult KEL_CALL kelsDecodeLZ4Dict_8u(const uint8_t* source, int32_t* sourceLen,
                                                uint8_t* dest, int32_t destIdx, int32_t* destLen,
                                                const uint8_t* dict, int32_t dictLen);

/* ---------------------------------------------------------------------------------------------
 * Fast encoder
 * ------------------------------------------------------------------------------------------- */

/* Writes the size in bytes of the fast encoders' hash table (16,384) to *hashTableSize.
 * Results: kelOk; kelErrNullPointer if hashTableSize is null. The dictionary encoders use a
 * table of the same size. */
KEL_API KelResult KEL_CALL kelsEncodeLZ4HashTableGetSize_8u(int32_t* hashTableSize);

/* Clears the fast encoder's hash table for an input of sourceLen bytes: 8,192 bytes (4,096 16-bit
 * entries) when sourceLen < 65,536, else 16,384 bytes (4,096 32-bit entries). The encoders clear
 * the table themselves, so calling this is never required.
 * Results: kelOk; kelErrNullPointer if hashTable is null; kelErrSize if sourceLen < 1. */
KEL_API KelResult KEL_CALL kelsEncodeLZ4HashTableInit_8u(uint8_t* hashTable, int32_t sourceLen);

/* Encodes source[0 .. sourceLen) as one LZ4 block.
 *   source     the bytes to encode
 *   sourceLen  their number n (at least 1)
 *   dest       the block; must have room for n + n/255 + 16 bytes (the capacity is not checked)
 *   destLen    out: the length of the block
 *   hashTable  16,384 bytes of work memory (kelsEncodeLZ4HashTableGetSize_8u)
 * The table is cleared first (the part that the input length needs), before the other checks.
 * The last 12 input bytes are always literals; an input of 29 bytes or fewer is one literal run.
 * Nothing is written beyond the end of the returned block.
 * Results: kelOk; kelErrNullPointer if hashTable (checked first), source, dest or destLen is
 * null; kelErrSize if sourceLen < 1. */
KEL_API KelResult KEL_CALL kelsEncodeLZ4_8u(const uint8_t* source, int32_t sourceLen, uint8_t* dest,
                                            int32_t* destLen, uint8_t* hashTable);

/* Encodes as much of source[0 .. *sourceLen) as fits into destLen bytes, as one complete LZ4
 * block. When everything fits, the block equals the one of kelsEncodeLZ4_8u.
 *   sourceLen  in: n (at least 1); out: number of input bytes that the block covers
 *   destLen    in: capacity of dest (at least 1); out: length of the block
 *   hashTable  16,384 bytes of work memory
 * A sequence is written only if at least 9 bytes of capacity would remain after it (by an
 * estimate that may exceed its size by one byte); the rest of the input from there on becomes the
 * final literal run, shortened until it fits.
 * Results: kelOk (whole input covered); kelWarnDstFull (a shorter, complete block);
 * kelErrNullPointer if sourceLen (checked first), hashTable (before the table is cleared),
 * source, dest or destLen is null; kelErrSize if *sourceLen < 1 or *destLen < 1. Nothing is
 * ever written beyond the capacity. */
KEL_API KelResult KEL_CALL kelsEncodeLZ4Safe_8u(const uint8_t* source, int32_t* sourceLen,
                                                uint8_t* dest, int32_t* destLen,
                                                uint8_t* hashTable);

/* ---------------------------------------------------------------------------------------------
 * Dictionary encoders
 * ------------------------------------------------------------------------------------------- */

/* Clears the dictionary encoders' hash table (all 16,384 bytes, 4,096 32-bit positions).
 * Results: kelOk; kelErrNullPointer if hashTable is null; kelErrSize if sourceLen < 1 (the value
 * is not otherwise used). */
KEL_API KelResult KEL_CALL kelsEncodeLZ4DictHashTableInit_8u(uint8_t* hashTable, int32_t sourceLen);

/* Encodes positions sourceIdx .. sourceIdx + n - 1 of a logical stream, whose bytes are
 * source[0 .. n), as one LZ4 block whose matches may refer to earlier positions. Position 0, the
 * stream origin, is at address source - sourceIdx.
 *   source     the bytes to encode
 *   sourceIdx  stream position of source[0] (at least 0)
 *   sourceLen  n (at least 1; sourceIdx + n must not exceed 2^31 - 1)
 *   dest       the block; room for n + n/255 + 16 bytes is required (not checked)
 *   destLen    out: the block length
 *   hashTable  16,384 bytes of stream positions, kept from call to call of one stream: each call
 *              first clears it (sourceIdx 0) or lowers every entry above sourceIdx - 1 to
 *              sourceIdx - 1 (sourceIdx >= 1); earlier positions stay as history
 *   dict       optional dictionary: the dictLen bytes just before position sourceIdx
 *   dictLen    its length
 * History paths: when dict is null, dictLen is 0, or the dictionary lies right in front of the
 * source (sourceIdx == dictLen and source == dict + dictLen), earlier positions are read in the
 * caller's buffer in front of source, so the bytes from source - sourceIdx up to source must be
 * readable when sourceIdx > 0. Otherwise earlier positions are read from dict (a match never runs
 * from the dictionary into the source, and its last 7 bytes never start a match); the block then
 * decodes with kelsDecodeLZ4Dict_8u given the same dictionary. The block decodes with
 * kelsDecodeLZ4Dict_8u given the same history.
 * Order of work: the table is prepared (a null hashTable gives kelErrNullPointer); dict non-null
 * with dictLen < 0 gives kelErrSize; source, dest or destLen null gives kelErrNullPointer; n < 1
 * or sourceIdx + n beyond 2^31 - 1 gives kelErrSize; sourceIdx < 0 gives kelErrBadMode.
 * Results: kelOk, or the error codes above. */
KEL_API KelResult KEL_CALL kelsEncodeLZ4Dict_8u(const uint8_t* source, int32_t sourceIdx,
                                                int32_t sourceLen, uint8_t* dest, int32_t* destLen,
                                                uint8_t* hashTable, const uint8_t* dict,
                                                int32_t dictLen);

/* The bounded form of kelsEncodeLZ4Dict_8u, with the fit rule of kelsEncodeLZ4Safe_8u.
 *   sourceLen  in: n; out: number of source bytes that the block covers
 *   destLen    in: capacity (at least 1); out: block length
 * Order of work as for kelsEncodeLZ4Dict_8u; a null sourceLen gives kelErrNullPointer and
 * *destLen < 1 gives kelErrSize.
 * Results: kelOk (all n bytes covered); kelWarnDstFull (a shorter, complete block); the errors.
 * Nothing is written beyond the capacity. */
KEL_API KelResult KEL_CALL kelsEncodeLZ4DictSafe_8u(const uint8_t* source, int32_t sourceIdx,
                                                    int32_t* sourceLen, uint8_t* dest,
                                                    int32_t* destLen, uint8_t* hashTable,
                                                    const uint8_t* dict, int32_t dictLen);

/* ---------------------------------------------------------------------------------------------
 * High-compression encoder
 * ------------------------------------------------------------------------------------------- */

/* Writes the sizes in bytes of the HC encoder's two tables: the head table (131,072 bytes,
 * 32,768 positions) and the chain table (262,144 bytes, 65,536 positions).
 * Results: kelOk; kelErrNullPointer if either pointer is null. */
KEL_API KelResult KEL_CALL kelsEncodeLZ4HCHashTableGetSize_8u(int32_t* headTableSize,
                                                              int32_t* chainTableSize);

/* Clears both HC tables. hcTables points to two table pointers: the head table, then the chain
 * table. Results: kelOk; kelErrNullPointer if hcTables or a table pointer is null (the head table
 * is already cleared when only the chain table pointer is null). */
KEL_API KelResult KEL_CALL kelsEncodeLZ4HCHashTableInit_8u(uint8_t** hcTables);

/* Encodes positions sourceIdx .. sourceIdx + n - 1 of a logical stream (bytes source[0 .. n),
 * stream origin at source - sourceIdx) as one LZ4 block with hash chains and a three-match
 * lookahead parse.
 *   source     the bytes to encode
 *   sourceIdx  stream position of source[0] (at least 0)
 *   sourceLen  in: n (at least 1; sourceIdx + n must not exceed 2^31 - 1); left unchanged
 *   dest       the block
 *   destLen    in: capacity; out (only on kelOk): block length
 *   hcTables   the two tables (kelsEncodeLZ4HCHashTableGetSize_8u), initialised once per stream
 *              by kelsEncodeLZ4HCHashTableInit_8u and kept between the calls of a stream
 *   dict       optional dictionary: the dictLen bytes just before position sourceIdx
 *   dictLen    its length
 *   level      1 .. 9: a search visits at most 2^(level - 1) candidates; 0 means 9, lower values
 *              mean 1, higher values 9
 * Earlier positions are history as far as the tables hold them (offsets up to 65,534): read in
 * the caller's buffer in front of source when dict is null, dictLen is 0 or the dictionary lies
 * right in front of the source (sourceIdx == dictLen, source == dict + dictLen); read from dict
 * otherwise. The last 5 bytes are always literals; 14 bytes or fewer become one literal run.
 * Order of work: dict non-null with dictLen < 0 gives kelErrSize; source, sourceLen, dest,
 * destLen, hcTables or a table pointer null gives kelErrNullPointer; *sourceLen < 1 or
 * sourceIdx + n beyond 2^31 - 1 gives kelErrSize; sourceIdx < 0 gives kelErrBadMode.
 * Results: kelOk; kelWarnDstFull when the block does not fit (*destLen is not written, dest is
 * unspecified, the positions examined stay in the tables); the errors above. */
KEL_API KelResult KEL_CALL kelsEncodeLZ4HC_8u(const uint8_t* source, int32_t sourceIdx,
                                              int32_t* sourceLen, uint8_t* dest, int32_t* destLen,
                                              uint8_t** hcTables, const uint8_t* dict,
                                              int32_t dictLen, int32_t level);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_LZ4_H */
