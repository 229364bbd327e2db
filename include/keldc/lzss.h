/* kelDC: lzss functions and records. Included by keldc.h; include that header, not this one.
 *
 * Streaming LZSS over a 32 KB window. The bit stream (most significant bit first, no header,
 * no end marker) is a sequence of tokens:
 *   literal  9 bits: 1, then the byte;
 *   match   24 bits: 0, then the distance (15 bits, 1 to 32767), then length - 3 (8 bits, lengths
 *           3 to 258). The distance counts back from the match's first byte; a match may
 *           overlap the bytes it produces.
 * The encoder's flush pads the last byte with 0-bits; a decoder meets fewer than 24 bits with a
 * 0 flag there and stops.
 *
 * Parameter names: ppSrc and ppDst are the addresses of the source and destination pointers,
 * pSrcLen and pDstLen the addresses of their byte counts; each call advances the pointers and
 * decreases the counts by what it consumed and wrote. pState is the caller's state record and
 * pSize a size query's result. No function or mode of this family is called "fast".
 */
#ifndef KELDC_LZSS_H
#define KELDC_LZSS_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* State of the encoder or of the decoder: allocate kelsLZSSGetSize_8u bytes and prepare with
 * kelsEncodeLZSSInit_8u or kelsDecodeLZSSInit_8u. The record holds addresses of its own parts:
 * do not move or copy it after initialisation. The layout below is the encoder's; the decoder
 * uses the same record as: history address, pending bit count (int32), pending bits (uint32,
 * left-aligned), distance and remaining length of an unfinished match (int32 each), then its
 * history of the last 32768 bytes written (zero after initialisation). */
typedef struct KelLzssState {
    const uint16_t* hashTables;  /* three tables of 256 values below 32768 (library constants) */
    int32_t* chain;              /* = chainArray */
    int32_t* head;               /* = headArray */
    uint8_t* window;             /* = windowBuffer */
    uint8_t* windowOffset;       /* windowOffset + stream position = that byte in windowBuffer,
                                    for positions before the current call's source */
    int32_t streamPos;           /* stream position of the next source byte */
    int32_t pendingCount;        /* number of pending bits */
    uint32_t pendingHigh;        /* pending bits, left-aligned: high word */
    uint32_t pendingLow;         /* low word */
    int32_t historyLength;       /* bytes of history in windowBuffer (at most 32768) */
    int32_t historyStart;        /* index in windowBuffer of the oldest history byte */
    int32_t chainArray[32768];   /* previous position with the same hash, by position % 32768 */
    int32_t headArray[32768];    /* latest position of each hash */
    uint8_t windowBuffer[65536]; /* history, then the first bytes (up to 258) of the source */
} KelLzssState;

/* Size of the state in bytes (327724 in the 32-bit build). Results: kelOk; kelErrNullPointer. */
KEL_API KelResult KEL_CALL kelsLZSSGetSize_8u(int32_t* pSize);

/* Prepares an encoder state for a new stream. Results: kelOk; kelErrNullPointer. */
KEL_API KelResult KEL_CALL kelsEncodeLZSSInit_8u(KelLzssState* pState);

/* Encodes the source into tokens. *ppSrc and *ppDst are advanced and *pSrcLen and *pDstLen
 * decreased by the bytes consumed and written. Each call ends with at least two literals (a match
 * never covers a call's last two bytes), so the split into calls shapes the stream; every split
 * decodes to the same bytes.
 * Results: kelErrNullPointer (any of the five pointers null); kelWarnDstFull (*pDstLen was 0, or
 * the destination filled: source bytes may remain and up to 31 bits stay pending; call again
 * with more room); kelOk (the whole source was consumed; bits may still be pending: finish the
 * stream with kelsEncodeLZSSFlush_8u). A source count of 0 returns kelOk at once. */
KEL_API KelResult KEL_CALL kelsEncodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                             uint8_t** ppDst, int32_t* pDstLen,
                                             KelLzssState* pState);

/* Writes the pending bits as whole bytes, the last one padded with 0-bits.
 * Results: kelErrNullPointer; kelErrSize (*pDstLen < 1); kelWarnDstFull (the destination is full:
 * bits may remain pending, flush again; also when the last byte exactly filled it); kelOk. */
KEL_API KelResult KEL_CALL kelsEncodeLZSSFlush_8u(uint8_t** ppDst, int32_t* pDstLen,
                                                  KelLzssState* pState);

/* Prepares a decoder state: no pending bits, no unfinished match, a zero history. Results:
 * kelOk; kelErrNullPointer. */
KEL_API KelResult KEL_CALL kelsDecodeLZSSInit_8u(KelLzssState* pState);

/* Decodes tokens; pointers and counts are advanced as for the encoder. Bits of an incomplete
 * token stay pending (a source count of 0 decodes what is pending). A distance before the start
 * of the stream reads the zero history; distance 0 reads the byte 32768 back. The input is not
 * checked otherwise: any bits decode to some bytes, and nothing outside the source, the
 * destination and the record is touched.
 * Results: kelErrNullPointer; kelErrSize (*pDstLen < 1); kelWarnDstFull (the destination is
 * full; an unfinished match continues in the next call); kelOk (the source is used up). */
KEL_API KelResult KEL_CALL kelsDecodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                             uint8_t** ppDst, int32_t* pDstLen,
                                             KelLzssState* pState);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_LZSS_H */
