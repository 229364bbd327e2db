/* kelDC: lzo functions and records. Included by keldc.h; include that header, not this one.
 *
 * LZO1X coding. The decoders read one LZO1X stream, several streams written back to back, or
 * the multi-part container (a header followed by up to 32 independent LZO1X streams, each
 * decoding into its own slice of the destination). The encoder writes one LZO1X stream per
 * call, with one of two match finders.
 *
 * Multi-part container (little-endian fields):
 *   byte 0      0x55
 *   byte 1      n, the number of parts, 1 to 32
 *   byte 2      n XOR 0x55
 *   bytes 3-6   totalSize, the number of bytes that the container decodes to
 *   then        n - 1 part sizes of 4 bytes: the compressed size of every part but the last
 *               (each part ends with its own end marker 0x11 0x00 0x00)
 *   then        the parts; the last one takes the rest of the source.
 * Part k decodes to dst + k * (totalSize / n); every part has room for totalSize / n bytes, the
 * last one for totalSize / n + totalSize % n. With n = 1 the only part is the rest of the source.
 *
 * Parameter names: src and srcLen for the input, dst for the output and pDstLen for its length
 * (in: capacity, out: bytes written; the only count passed by address, hence the p), pState for
 * the encoder state, pSize for a size query's result, method for the match finder (hint is unused).
 *
 * "Fast" names one thing here: the match finder kelLzoMethodFast of the encoder. The two decoders
 * are called by what they do with the data: kelsDecodeLZOSafe_8u is the checked decoder (every
 * instruction tested against both buffers' bounds), kelsDecodeLZO_8u the trusting one (no tests;
 * its caller guarantees well-formed input that fits).
 */
#ifndef KELDC_LZO_H
#define KELDC_LZO_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Match finder of the encoder. */
enum {
    kelLzoMethodGreedy = 0,  /* examines every position; 32768-entry table of positions */
    kelLzoMethodGreedy1 = 1, /* recorded by kelsEncodeLZOInit_8u as method 0 */
    kelLzoMethodFast = 2     /* block-wise finder (blocks of 49152 bytes) with skip-ahead */
};

/* Encoder state: allocate kelsEncodeLZOGetSize bytes (131096), prepare with
 * kelsEncodeLZOInit_8u. It holds no pointers and may be moved or copied. */
typedef struct KelLzoEncodeState {
    int32_t method;            /* 0 or 2, written by kelsEncodeLZOInit_8u */
    uint32_t reserved[4];      /* unused */
    uint8_t hashTable[131072]; /* method 0: 32768 uint32 positions (0 = none), never cleared by
                                  the library; method 2: 16384 uint16 offsets in the first 32768
                                  bytes, cleared for every block */
    uint32_t reservedTail;     /* unused */
} KelLzoEncodeState;

/* Decodes LZO1X data, checking every instruction against the source and the destination.
 *   src      compressed bytes, srcLen bytes of them (may be 0).
 *   dst      destination.
 *   pDstLen  in: capacity of dst in bytes (for a plain stream); out: bytes produced.
 * A source beginning 0x11 0x00 0x00 decodes to nothing. A source that passes the container test
 * (0x55, n, n ^ 0x55, first part inside the source and ending with 0x11 0x00 0x00) is decoded as
 * a container: totalSize must not exceed *pDstLen and the part sizes must lie inside the source.
 * Anything else is one stream or several streams back to back; a stream may stop one byte short
 * of its end marker (a lone last byte at an instruction boundary is not executed). Streams whose
 * first byte is 16 or 17 start with an ordinary instruction, so an end marker 0x11 0x00 0x00
 * after an earlier stream is an empty stream.
 * Results: kelOk; kelErrNullPointer (src, dst or pDstLen null); kelErrBrokenStream (an
 * instruction would read past the source, write past the capacity or copy from before the start
 * of the output; the source ends inside an instruction or with no byte after it; a container
 * header does not fit the capacity or the source). On an error *pDstLen is unchanged and dst holds
 * what was decoded before the failing instruction (every part of a container is tried). */
KEL_API KelResult KEL_CALL kelsDecodeLZOSafe_8u(const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                                                uint32_t* pDstLen);

/* Decodes LZO1X data that the caller trusts: the same arguments and results as
 * kelsDecodeLZOSafe_8u. It never reads outside the source nor writes outside the capacity, and
 * reports malformed input as kelErrBrokenStream, just as the checked decoder does. */
KEL_API KelResult KEL_CALL kelsDecodeLZO_8u(const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                                            uint32_t* pDstLen);

/* Size in bytes of the encoder state for `method` (0, 1 or 2): stores 131096 in *pSize.
 * `hint` is not used. Results: kelOk; kelErrNullPointer (pSize null); kelErrBadMode (another
 * method; *pSize is set to 0). */
KEL_API KelResult KEL_CALL kelsEncodeLZOGetSize(int32_t method, uint32_t hint, uint32_t* pSize);

/* Records the method in the state (1 is recorded as 0); the hash table is left as it is.
 * `hint` is not used. Results: kelOk; kelErrNullPointer (pState null); kelErrBadMode (method
 * not 0, 1 or 2; the state is unchanged). */
KEL_API KelResult KEL_CALL kelsEncodeLZOInit_8u(int32_t method, uint32_t hint,
                                                KelLzoEncodeState* pState);

/* Compresses src[0..srcLen) into one LZO1X stream ending with 0x11 0x00 0x00 (an empty source
 * gives an empty output).
 *   pDstLen  in: capacity of dst in bytes; out: length of the stream.
 * Method 0 uses whatever the table holds from earlier calls as candidates (the stream is always
 * valid); zero hashTable first for output that depends on the input only. A capacity of
 * srcLen + srcLen / 128 + 16 bytes always suffices.
 * Results: kelOk; kelErrNullPointer (pState, src, dst or pDstLen null); kelErrBadMode (the
 * state's method is not 0 or 2); kelWarnDstFull (the stream does not fit: dst holds an unusable
 * partial stream, nothing is written past the capacity; *pDstLen is unchanged when method 0 ran
 * out of room before its final literal run, else it holds the bytes written). */
KEL_API KelResult KEL_CALL kelsEncodeLZO_8u(const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                                            uint32_t* pDstLen, KelLzoEncodeState* pState);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_LZO_H */
