/* kelDC: zfp functions and records. Included by keldc.h; include that header, not this one.
 *
 * ZFP compression of three-dimensional arrays of 32-bit floats in 4 x 4 x 4 blocks. The caller
 * walks its array block by block and calls kelsEncodeZfp444_32f once per block; the bits of all
 * blocks go, without alignment, into one bit stream in a caller buffer attached to a
 * KelZfpState. Decoding mirrors this with kelsDecodeZfp444_32f, block by block in the same order
 * and with the same four coding parameters (they are not stored in the stream).
 *
 * Bit stream: bit j of the stream is bit (j mod 8) of byte j / 8 (bit 0 least significant);
 * values are written least significant bit first. Each block is a 1-bit flag (0: all 64 values
 * are zero), for a coded block the 8-bit biased exponent of its largest magnitude and the
 * embedded bit-plane code of its 64 coefficients, and zero padding up to minBits bits.
 *
 * Coding parameters, per block with exponent emax (largest magnitude below 2^emax):
 *   minBits  at least this many bits per block (zero padding)                   default 0
 *   maxBits  at most this many bits per block, 9-bit header included           default 4171
 *   maxPrec  at most this many bit planes                                      default 64
 *   minExp   bit planes below 2^minExp are dropped; the planes coded are
 *            min(maxPrec, max(0, emax - minExp + 8)), 32 at most               default -10740
 * minBits = maxBits gives a fixed rate of maxBits / 64 bits per value; maxPrec alone a fixed
 * precision; minExp (see kelsEncodeZfpSetAccuracy_32f) a fixed absolute accuracy.
 *
 * Parameter names: a p prefix marks a pointer (pBuf the stream buffer and bufLen its length, pSrc
 * or pDst a block's first value with srcStep or dstStep and planeStep its row and plane strides
 * in bytes, pState the state record, pSize or pBits a query's result); the four coding
 * parameters keep their own names. No function or mode of this family is called "fast".
 */
#ifndef KELDC_ZFP_H
#define KELDC_ZFP_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The identity tag that the init functions write into a KelZfpState. */
#define KEL_ZFP_STATE_TAG 0x4B617398u

/* Encoder or decoder state of one ZFP bit stream. Allocate the size that
 * kelsEncodeZfpGetStateSize_32f reports (560 bytes in the 32-bit build), no alignment needed,
 * and prepare it with kelsEncodeZfpInit_32f / kelsDecodeZfpInit_32f (or the Long forms). The
 * record points only into the caller's stream buffer; it may be moved between calls while that
 * buffer stays where it is. */
typedef struct KelZfpState {
    uint32_t tag;          /* KEL_ZFP_STATE_TAG once initialised */
    int32_t minBits;       /* minimum bits per block */
    int32_t maxBits;       /* maximum bits per block */
    int32_t maxPrec;       /* maximum bit planes per block */
    int32_t minExp;        /* smallest exponent of a coded bit plane */
    int32_t bitCount;      /* writer: bits in bitBuffer not yet stored; reader: not yet consumed */
    uint64_t bitBuffer;    /* bit accumulator */
    uint8_t* cursor;       /* next byte of the buffer to store to or load from */
    uint8_t* begin;        /* first byte of the buffer */
    uint8_t* end;          /* one past the last byte of the buffer */
    void* reservedEnd;     /* reserved */
    float blockValues[64]; /* work area of the block coders */
    int32_t blockInts[64]; /* work area of the block coders */
} KelZfpState;

/* Size of a KelZfpState in bytes (560 in the 32-bit build).
 * pSize: out, bytes.
 * kelErrNullPointer: pSize is null. */
KEL_API KelResult KEL_CALL kelsEncodeZfpGetStateSize_32f(int32_t* pSize);
/* The same query for a decoder state (the record is the same). */
KEL_API KelResult KEL_CALL kelsDecodeZfpGetStateSize_32f(int32_t* pSize);

/* Attaches the output buffer pBuf of bufLen bytes to pState, writes the tag, empties the bit
 * accumulator and sets the default parameters (minBits 0, maxBits 4171, maxPrec 64,
 * minExp -10740).
 * kelErrNullPointer: pBuf or pState is null. kelErrSize: bufLen < 1. */
KEL_API KelResult KEL_CALL kelsEncodeZfpInit_32f(uint8_t* pBuf, int32_t bufLen,
                                                 KelZfpState* pState);
/* The same with a 64-bit length (in the 32-bit build only its low 32 bits count).
 * kelErrNullPointer: pBuf or pState is null. kelErrSize: bufLen is 0. */
KEL_API KelResult KEL_CALL kelsEncodeZfpInitLong_32f(uint8_t* pBuf, uint64_t bufLen,
                                                     KelZfpState* pState);
/* Attaches the compressed stream pBuf of bufLen bytes to a decoder state; otherwise exactly
 * kelsEncodeZfpInit_32f. The stream is only read. */
KEL_API KelResult KEL_CALL kelsDecodeZfpInit_32f(const uint8_t* pBuf, int32_t bufLen,
                                                 KelZfpState* pState);
/* The decoder's form of kelsEncodeZfpInitLong_32f. */
KEL_API KelResult KEL_CALL kelsDecodeZfpInitLong_32f(const uint8_t* pBuf, uint64_t bufLen,
                                                     KelZfpState* pState);

/* Stores the four coding parameters as given (no range is checked; see the top of this file).
 * kelErrNullPointer: pState is null. kelErrContextMismatch: pState carries no ZFP tag. */
KEL_API KelResult KEL_CALL kelsEncodeZfpSet_32f(int32_t minBits, int32_t maxBits, int32_t maxPrec,
                                                int32_t minExp, KelZfpState* pState);
/* The decoder's form; give it the encoder's values. */
KEL_API KelResult KEL_CALL kelsDecodeZfpSet_32f(int32_t minBits, int32_t maxBits, int32_t maxPrec,
                                                int32_t minExp, KelZfpState* pState);

/* Sets minExp from an absolute error tolerance: for accuracy > 0 its binary exponent (the
 * double's exponent field minus 1023: floor(log2(accuracy)) for normal numbers, -1023 for
 * subnormal ones, 1024 for infinity); for zero, negative or NaN accuracy -10740 (no limit).
 * The other parameters keep their values.
 * kelErrNullPointer: pState is null. kelErrContextMismatch: pState carries no ZFP tag. */
KEL_API KelResult KEL_CALL kelsEncodeZfpSetAccuracy_32f(double accuracy, KelZfpState* pState);
/* The decoder's form; give it the encoder's value. */
KEL_API KelResult KEL_CALL kelsDecodeZfpSetAccuracy_32f(double accuracy, KelZfpState* pState);

/* Compresses one 4 x 4 x 4 block and appends its bits to the stream. Value (x, y, z) is the
 * float at byte address pSrc + 4 x + y srcStep + z planeStep (rows of four contiguous floats;
 * steps are signed byte distances; no alignment needed). Completed 64-bit words are stored;
 * the last incomplete one stays in the state until the next block or the flush. Infinite and
 * NaN values are not supported: such a block is coded without fault but comes back as
 * unspecified finite or infinite values.
 * kelErrNullPointer: pSrc or pState is null. kelErrContextMismatch: pState carries no ZFP tag.
 * kelErrOutOfRange: a completed word does not fit before the end of the buffer; the stream is
 * incomplete and the state must be initialised again. */
KEL_API KelResult KEL_CALL kelsEncodeZfp444_32f(const float* pSrc, int32_t srcStep,
                                                int32_t planeStep, KelZfpState* pState);

/* Stores the pending bits: the whole 64-bit accumulator (unused bits zero) when 8 bytes fit
 * before the end of the buffer, otherwise as many single bytes as hold the pending bits. Does
 * nothing when no bits are pending.
 * kelErrNullPointer: pState is null. kelErrContextMismatch: pState carries no ZFP tag.
 * kelErrOutOfRange: the pending bits do not fit before the end of the buffer. */
KEL_API KelResult KEL_CALL kelsEncodeZfpFlush_32f(KelZfpState* pState);

/* Bytes stored so far (after the flush: the length of the stream); on a decoder state, the
 * bytes loaded so far.
 * kelErrNullPointer: pState or pSize is null. kelErrContextMismatch: pState has no ZFP tag. */
KEL_API KelResult KEL_CALL kelsEncodeZfpGetCompressedSize_32f(const KelZfpState* pState,
                                                              int32_t* pSize);
/* The same as a 64-bit count. */
KEL_API KelResult KEL_CALL kelsEncodeZfpGetCompressedSizeLong_32f(const KelZfpState* pState,
                                                                  int64_t* pSize);
/* Bits written so far: 8 x bytes stored + bits pending. Checks as above. */
KEL_API KelResult KEL_CALL kelsEncodeZfpGetCompressedBitSize_32f(const KelZfpState* pState,
                                                                 int64_t* pBits);
/* Decoder forms of the byte counts: bytes of the stream loaded so far. Checks as above. */
KEL_API KelResult KEL_CALL kelsDecodeZfpGetDecompressedSize_32f(const KelZfpState* pState,
                                                                int32_t* pSize);
KEL_API KelResult KEL_CALL kelsDecodeZfpGetDecompressedSizeLong_32f(const KelZfpState* pState,
                                                                    int64_t* pSize);

/* Decodes the next block of the stream into value (x, y, z) at byte address
 * pDst + 4 x + y dstStep + z planeStep (rows of four contiguous floats; signed byte steps).
 * The reconstruction is approximate even when every bit plane is kept.
 * kelErrNullPointer: pDst or pState is null. kelErrContextMismatch: pState has no ZFP tag.
 * kelErrOutOfRange: the stream ends before the block does; an empty block's zeros are then
 * written, a coded block leaves the destination unchanged, and the state must be initialised
 * again. */
KEL_API KelResult KEL_CALL kelsDecodeZfp444_32f(KelZfpState* pState, float* pDst, int32_t dstStep,
                                                int32_t planeStep);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_ZFP_H */
