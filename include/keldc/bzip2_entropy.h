/* kelDC: bzip2 entropy stages: zero-run (RUNA/RUNB) coding, the multi-table Huffman coder and
 * decoder of a block's table section and symbols, and the whole-block decoder.
 * Included by keldc.h; include that header, not this one.
 *
 * Symbols are unsigned 16-bit: 0 RUNA, 1 RUNB, r + 1 for move-to-front rank r (1 to 255), and the
 * end-of-block symbol alphaSize - 1, where alphaSize = number of used byte values + 2.
 *
 * Bit accumulator: the Huffman functions share with the caller's own bit reader or writer an
 * unsigned 32-bit word of pending bits, left-aligned (the first pending bit is the most
 * significant), and a signed 32-bit count of pending bits (0 to 32). Bits go most significant
 * first. A count outside 0 to 32 is rejected with kelErrBadArg.
 *
 * Parameter names follow keldc/bzip2.h (p for a pointer, pp for an advanced pointer, pSrcLen and
 * pDstLen for counts passed by address); pCode and pCodeLenBits are the bit accumulator, pFreq the
 * symbol counts, alphaSize the size of the symbol alphabet, dictSize the number of used byte
 * values. No function of this family is called "fast".
 */
#ifndef KELDC_BZIP2_ENTROPY_H
#define KELDC_BZIP2_ENTROPY_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Zero-run coding
 * ------------------------------------------------------------------------------------------- */

/* Codes move-to-front ranks as symbols: each run of rank 0 becomes its length in bijective base 2
 * (digits RUNA = 1, RUNB = 2, least significant first), every other rank r becomes r + 1.
 *   ppSrc    pointer to the rank pointer; advanced by the ranks consumed
 *   pSrcLen  pointer to the rank count; decreased by the ranks consumed
 *   pDst     receives the symbols
 *   pDstLen  capacity in symbols on entry, symbols written on return
 *   pFreq    257 unsigned 32-bit counters; entry s grows by one for every symbol s written (never
 *            cleared here)
 * A zero run is never carried over: a run at the end of the source is written in full; a run cut
 * by a full destination is written only as far as the remaining room can code it. Code a whole
 * block in one call with at least as many symbols of room as it has ranks.
 * Returns kelErrNullPointer (ppSrc, pDst, pSrcLen, pDstLen, *ppSrc, pFreq null), kelErrSize
 * (*pSrcLen < 1 or *pDstLen < 1), kelWarnDstFull when ranks remain unconsumed, else kelOk. */
KEL_API KelResult KEL_CALL kelsEncodeZ1Z2_BZ2_8u16u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                    uint16_t* pDst, int32_t* pDstLen,
                                                    uint32_t* pFreq);

/* Decodes symbols back to ranks: a maximal RUNA/RUNB sequence becomes its zero run, a symbol
 * s >= 2 the rank s - 1 (as an unsigned byte).
 *   ppSrc, pSrcLen  symbol pointer and count, advanced and decreased by the symbols consumed
 *   pDst, pDstLen   rank buffer; capacity on entry, ranks written on return
 * A run or rank is written only when it fits whole; otherwise the call stops before it.
 * Returns kelErrNullPointer (ppSrc, pDst, pSrcLen, pDstLen, *ppSrc null), kelErrSize (*pSrcLen < 1
 * or *pDstLen < 1), kelWarnDstFull when symbols remain unconsumed, else kelOk. */
KEL_API KelResult KEL_CALL kelsDecodeZ1Z2_BZ2_16u8u(const uint16_t** ppSrc, int32_t* pSrcLen,
                                                    uint8_t* pDst, int32_t* pDstLen);

/* ---------------------------------------------------------------------------------------------
 * Huffman encoder
 * ------------------------------------------------------------------------------------------- */

/* Tables of one block: 2 to 6 Huffman tables over the alphabet and one table choice (selector)
 * per group of 50 symbols. The selector bytes follow the record: numSelectors table indices, then
 * their move-to-front form. pCodes, pLens and pSelectors point into the record itself: do not move
 * or copy it between kelsEncodeHuffInit_BZ2_16u8u and its last use. Size from
 * kelsEncodeHuffGetSize_BZ2_16u8u (7,764 bytes plus the selectors on 32-bit builds). The record may
 * start at any address: byte buffers of the reported size need no particular alignment. */
typedef struct KelBz2HuffEncState {
    int32_t alphaSize;       /* symbols per table */
    int32_t numSelectors;    /* ceil(symbol count / 50) */
    int32_t numTables;       /* 2 to 6 */
    uint32_t* pCodes;        /* -> codes */
    uint8_t* pLens;          /* -> lens */
    uint8_t* pSelectors;     /* -> the selector bytes after the record */
    uint32_t codes[6 * 258]; /* canonical codes, table-major */
    uint8_t lens[6 * 258];   /* code lengths, 1 to 17 for the alphabet's symbols */
} KelBz2HuffEncState;

/* Size of the encoder record for blocks of up to len symbols (end-of-block symbol included):
 * the record plus 2 bytes per group of 50 symbols ((len + 49) / 50 * 2 + 7,764 on 32-bit builds).
 * The initialisation fills the selectors of its own len: give it no more symbols than this len.
 * Returns kelErrNullPointer (pSize null), kelErrSize (len < 1), else kelOk. */
KEL_API KelResult KEL_CALL kelsEncodeHuffGetSize_BZ2_16u8u(int32_t len, int32_t* pSize);

/* Chooses the block's tables and selectors and builds the codes.
 *   alphaSize  symbols per table (used byte values + 2), 1 to 258
 *   pFreq      unsigned 32-bit frequencies of symbols 0 to alphaSize - 1 (from the zero-run coder,
 *              with the end-of-block symbol counted)
 *   pSrc, len  the block's whole symbol sequence, end-of-block symbol included
 *   pState     a record sized for at least len symbols
 * Returns kelErrNullPointer (pFreq, pSrc, pState null), kelErrSize (alphaSize < 1 or above 258,
 * len < 1 or above 1,638,350: more groups than the 15-bit selector count holds), kelErrBadArg (a
 * symbol at or above alphaSize; the state is then not usable), else kelOk. */
KEL_API KelResult KEL_CALL kelsEncodeHuffInit_BZ2_16u8u(int32_t alphaSize, const uint32_t* pFreq,
                                                        const uint16_t* pSrc, int32_t len,
                                                        KelBz2HuffEncState* pState);

/* Writes the block's table section: number of tables (3 bits), number of selectors (15 bits),
 * the selectors in move-to-front form in unary, and each table's code lengths delta-coded.
 *   pCode, pCodeLenBits  the bit accumulator
 *   pDst, pDstLen        output bytes; capacity on entry, bytes written on return
 * Whole bytes leave the accumulator while the destination has room; bits beyond the 32 that the
 * accumulator holds are lost when it is full (at most 18 + 7 per selector + (5 + 33 x 258) per
 * table bits are written).
 * Returns kelErrNullPointer (any pointer null), kelErrSize (*pDstLen < 1), kelErrBadArg (pending
 * count outside 0 to 32), kelWarnDstFull when more than 32 bits are pending at the end (code the
 * block again into a larger destination), else kelOk. */
KEL_API KelResult KEL_CALL kelsPackHuffContext_BZ2_16u8u(uint32_t* pCode, int32_t* pCodeLenBits,
                                                         uint8_t* pDst, int32_t* pDstLen,
                                                         KelBz2HuffEncState* pState);

/* Codes the block's symbols with the tables of kelsEncodeHuffInit_BZ2_16u8u; group k of 50
 * symbols uses selector k. Give the whole sequence that initialised the state in one call.
 *   pCode, pCodeLenBits  the bit accumulator
 *   ppSrc, pSrcLen       symbol pointer and count, advanced and decreased by the symbols coded
 *   pDst, pDstLen        output bytes; capacity on entry, bytes written on return
 * Before each code, whole bytes leave the accumulator while the destination has room. 17 bits per
 * symbol plus 4 bytes of room always suffice.
 * Returns kelErrNullPointer (any pointer or *ppSrc null), kelErrSize (*pDstLen < 1), kelErrBadArg
 * (pending count outside 0 to 32, more symbols than the state's selectors cover, or a symbol at or
 * above the alphabet size; coding stops before it), kelWarnDstFull when more than 32 bits are
 * pending at the end, else kelOk. */
KEL_API KelResult KEL_CALL kelsEncodeHuff_BZ2_16u8u(uint32_t* pCode, int32_t* pCodeLenBits,
                                                    const uint16_t** ppSrc, int32_t* pSrcLen,
                                                    uint8_t* pDst, int32_t* pDstLen,
                                                    KelBz2HuffEncState* pState);

/* ---------------------------------------------------------------------------------------------
 * Huffman decoder
 * ------------------------------------------------------------------------------------------- */

/* Decoder record: the resume fields of the table-section reader and the symbol decoder, the
 * decoding tables of up to 6 tables, then (after the record) one selector byte per group of 50.
 * The pointers point into the record itself: do not move or copy it after
 * kelsDecodeHuffInit_BZ2_8u16u. Size from kelsDecodeHuffGetSize_BZ2_8u16u (9,324 bytes plus the
 * selector area on 32-bit builds). Like the encoder's, the record may start at any address.
 *
 * Selector capacity: lenCount[0] (code lengths run from 1 to 20, so this entry is free) holds how
 * many selectors the area after the record can take. kelsDecodeHuffInit_BZ2_8u16u sets it to
 * 18,002, and the size query reports an area of at least 18,002 bytes for every len, so a record
 * of the reported size always holds every selector the unpacker stores, whatever the stream
 * announces (up to 32,767). Selectors announced beyond the capacity are read and checked but not
 * stored; a block that needs one of them (more than 900,100 symbols) is invalid data
 * (kelErrSrcData from kelsDecodeHuff_BZ2_8u16u). A caller may lower the capacity to accept fewer
 * groups, or raise it up to (len + 49) / 50 when it sized the record for more than 900,100
 * symbols; never above the area the size query reported. */
typedef struct KelBz2HuffDecState {
    int32_t phase;         /* table section: 0 counts, 1 selectors, 2 code lengths */
    int32_t numTables;     /* 2 to 6 */
    int32_t tableIndex;    /* table whose lengths are being read */
    int32_t numSelectors;  /* announced while reading them, then the number stored */
    int32_t progress;      /* selectors read (unpacking), current group (decoding) */
    int32_t alphaSize;     /* symbols per table; alphaSize - 1 is the end-of-block symbol */
    int32_t symbolIndex;   /* symbol whose length is being read */
    int32_t groupPos;      /* position inside the current group of 50 (decoding) */
    int32_t curLen;        /* running code length of the delta coding; 0 before a table's start */
    uint32_t* pLimit;      /* -> limit */
    uint16_t* pFirstSym;   /* -> firstSym */
    uint16_t* pLongSym;    /* -> longSym */
    uint8_t* pFirstLen;    /* -> firstLen */
    uint8_t* pLongOffset;  /* -> longOffset */
    uint8_t* pMaxLen;      /* -> maxLen */
    uint8_t* pSelectors;   /* -> the selector bytes after the record */
    int32_t* pLengths;     /* -> lengths */
    int32_t* pLenCount;    /* -> lenCount */
    int32_t lengths[258];  /* code lengths of the table being read */
    int32_t lenCount[21];  /* [0] selector capacity; [1..20] codes per length while building */
    uint32_t limit[6][13]; /* left-aligned limits: [0] of all codes up to 8 bits, [k] of 8 + k */
    uint16_t firstSym[6][258]; /* symbol by the next 8 bits; [256] bit k = bit 8 of longOffset[k],
                                  [257] number of codes longer than 8 bits */
    uint16_t longSym[6][258];  /* symbols of the codes longer than 8 bits, canonical order */
    uint8_t firstLen[6][258];  /* code length by the next 8 bits (0: no code) */
    uint8_t longOffset[6][13]; /* low 8 bits of each length's first index into longSym, from 9 */
    uint8_t maxLen[6];         /* longest code length minus 9 (0 when no code is longer than 8) */
} KelBz2HuffDecState;

/* Size of the decoder record for blocks of up to len symbols (end-of-block symbol included):
 * the record plus a selector area of max((len + 49) / 50, 18,002) bytes. On 32-bit builds that is
 * 27,326 bytes for every len up to 900,100 (not (len + 49) / 50 + 9,324: the record must hold
 * every selector the unpacker stores, and the init cannot see len), and (len + 49) / 50 + 9,324
 * above.
 * Returns kelErrNullPointer (pSize null), kelErrSize (len < 1), else kelOk. */
KEL_API KelResult KEL_CALL kelsDecodeHuffGetSize_BZ2_8u16u(int32_t len, int32_t* pSize);

/* Prepares a decoder record: stores alphaSize and the area addresses, clears the resume fields
 * and sets the selector capacity to 18,002 (see KelBz2HuffDecState).
 * Returns kelErrNullPointer (pState null), kelErrSize (alphaSize < 1), else kelOk. */
KEL_API KelResult KEL_CALL kelsDecodeHuffInit_BZ2_8u16u(int32_t alphaSize,
                                                        KelBz2HuffDecState* pState);

/* Reads a block's table section and builds the decoding tables. Resumable at any byte.
 *   pCode, pCodeLenBits  the bit accumulator (the caller has read the block header through it)
 *   ppSrc, pSrcLen       byte pointer and count, advanced and decreased by the bytes consumed
 * Returns kelErrNullPointer (pCode, ppSrc, pSrcLen, pState, pCodeLenBits, *ppSrc null),
 * kelErrSize (*pSrcLen < 1), kelErrBadArg (phase other than 0 to 2, alphabet size above 258 or
 * pending count outside 0 to 32), kelErrSrcData (number of tables outside 2 to 6, no selectors, a
 * selector not below the number of tables, a start or code length outside 1 to 20, a symbol's
 * length steps of both directions; the state must then be initialised again),
 * kelWarnSrcExhausted when the bytes ran out first (progress kept: call again with more), kelOk
 * when the section is complete (the state is then ready for kelsDecodeHuff_BZ2_8u16u). */
KEL_API KelResult KEL_CALL kelsUnpackHuffContext_BZ2_8u16u(uint32_t* pCode, int32_t* pCodeLenBits,
                                                           const uint8_t** ppSrc, int32_t* pSrcLen,
                                                           KelBz2HuffDecState* pState);

/* Decodes a block's symbols up to and including the end-of-block symbol. Resumable at any byte
 * and any capacity.
 *   pCode, pCodeLenBits  the bit accumulator
 *   ppSrc, pSrcLen       byte pointer and count, advanced and decreased by the bytes consumed
 *   pDst, pDstLen        symbols; capacity on entry, symbols decoded on return (the end-of-block
 *                        symbol is stored at the next position but not counted)
 * At least 20 bits are made pending before each symbol.
 * Returns kelErrNullPointer (any pointer or *ppSrc null), kelErrSize (*pDstLen < 1), kelErrBadArg
 * (pending count outside 0 to 32, or a state whose table section is not complete), kelErrSrcData
 * (a bit pattern that is no code of the table, or a group beyond the stored selectors),
 * kelOk when the end-of-block symbol was decoded (the state is then ready for the next block's
 * table section), kelWarnSrcExhausted when the bytes ran out (progress kept), kelWarnDstFull when
 * the capacity was reached first (progress kept); kelWarnSrcExhausted wins when both apply. */
KEL_API KelResult KEL_CALL kelsDecodeHuff_BZ2_8u16u(uint32_t* pCode, int32_t* pCodeLenBits,
                                                    const uint8_t** ppSrc, int32_t* pSrcLen,
                                                    uint16_t* pDst, int32_t* pDstLen,
                                                    KelBz2HuffDecState* pState);

/* ---------------------------------------------------------------------------------------------
 * Whole-block decoder
 * ------------------------------------------------------------------------------------------- */

/* Work-buffer size for blocks of up to len bytes: 4 x len.
 * Returns kelErrNullPointer (pSize null), kelErrSize (len >= 2^24), else kelOk. */
KEL_API KelResult KEL_CALL kelsDecodeBlockGetSize_BZ2_8u(uint32_t len, uint32_t* pSize);

/* Turns a block's symbols (end-of-block symbol excluded) back into the block before the
 * Burrows-Wheeler transform (still run-length coded): zero-run decoding, inverse move-to-front
 * over the block's dictionary, inverse transform.
 *   pSrc, srcLen  the symbols
 *   pDst          receives the block
 *   pDstLen       capacity in bytes on entry (below 2^24), block length on return
 *   index         the primary index from the block header
 *   dictSize      number of used byte values
 *   pInUse        256 entries; a value counts as used when the entry is positive as a signed byte
 *   pBuffer       work buffer of 4 bytes per byte of capacity
 * Returns kelErrNullPointer (pSrc, pDst, pDstLen, pInUse, pBuffer null), kelErrSize (srcLen < 1,
 * capacity >= 2^24, index negative or not below the capacity, dictSize > 256), kelErrBadArg (the
 * in-use count differs from dictSize, a rank not below dictSize, a zero run with no used value,
 * more bytes than the capacity, index not below the block length; pDst is then unwritten),
 * else kelOk. */
KEL_API KelResult KEL_CALL kelsDecodeBlock_BZ2_16u8u(const uint16_t* pSrc, int32_t srcLen,
                                                     uint8_t* pDst, uint32_t* pDstLen,
                                                     int32_t index, uint32_t dictSize,
                                                     const uint8_t* pInUse, uint8_t* pBuffer);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_BZIP2_ENTROPY_H */
