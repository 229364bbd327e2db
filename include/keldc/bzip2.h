/* kelDC: bzip2 functions and records. Included by keldc.h; include that header, not this one.
 *
 * The transform stages of bzip2 block coding: the first run-length stage and the symbol
 * dictionary (in-use table, reduce, expand), the forward and inverse Burrows-Wheeler transforms,
 * and move-to-front. The caller chains them: run-length encode a block, forward BWT, reduce to
 * the dense alphabet, move-to-front, then the entropy stages; decoding runs the other way.
 *
 * Parameter names (shared by keldc/bzip2.h and keldc/bzip2_entropy.h): a p prefix marks a
 * pointer, pp the address of a pointer that the call advances. A whole-block stage takes pSrc,
 * pDst and the count len; a streaming stage takes ppSrc (and ppDst where it advances the output)
 * with pSrcLen and pDstLen, the addresses of the counts. pState is the caller's state record,
 * pBuffer its work buffer, pSize a size query's result, pInUse the table of used byte values,
 * pIndex or index the primary index of the Burrows-Wheeler transform.
 *
 * No function or mode of the bzip2 families is called "fast"; the sort methods of the forward
 * transform are named by their algorithm.
 */
#ifndef KELDC_BZIP2_H
#define KELDC_BZIP2_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Run-length stage (bzip2's first stage) and symbol dictionary
 * ------------------------------------------------------------------------------------------- */

/* State of the run-length encoder or decoder (264 bytes; one state serves one direction).
 * Caller-owned, no alignment requirement; prepare it with kelsEncodeRLEInit_BZ2_8u or
 * kelsDecodeRLEStateInit_BZ2_8u. */
typedef struct KelBz2RleState {
    uint8_t inUse[256]; /* encoder: 1 for every byte value written since init, else 0 */
    int32_t lastByte;   /* encoder: previous input byte; decoder: byte to repeat; -1 for none */
    int32_t runCount;   /* encoder: length of the current run of equal input bytes (0 after a
                           count byte); decoder: copies of lastByte still to be written */
} KelBz2RleState;

/* Writes the size of KelBz2RleState in bytes (264) to *pSize.
 * kelErrNullPointer: pSize is null. */
KEL_API KelResult KEL_CALL kelsRLEGetSize_BZ2_8u(int32_t* pSize);

/* Prepares an encoder state: clears the in-use table, no last byte, run count 0.
 * kelErrNullPointer: pState is null. */
KEL_API KelResult KEL_CALL kelsEncodeRLEInit_BZ2_8u(KelBz2RleState* pState);

/* Run-length encodes source bytes: after four equal bytes in a row one count byte n (0..255)
 * stands for n further copies; a run holds at most 259 bytes and is closed by its count.
 * ppSrc: pointer to the source pointer, advanced by the bytes consumed.
 * pSrcLen: source bytes available (>= 1), decreased by the bytes consumed.
 * pDst: destination; pDstLen: its capacity in bytes (>= 1) on entry, bytes written on return.
 * A run still open when the source ends stays in the state; its count is written by a later
 * call or by kelsEncodeRLEFlush_BZ2_8u. Every byte written is marked in the in-use table.
 * kelErrNullPointer: ppSrc, pDst, pSrcLen, pDstLen, *ppSrc or pState is null.
 * kelErrSize: *pSrcLen < 1 or *pDstLen < 1.
 * kelWarnDstFull: the destination filled while source bytes remain; call again.
 * kelOk: the whole source was consumed. */
KEL_API KelResult KEL_CALL kelsEncodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                uint8_t* pDst, int32_t* pDstLen,
                                                KelBz2RleState* pState);

/* Ends the block: writes the count byte of a pending run of four or more bytes.
 * pDstLen: capacity (>= 1) on entry; on return 1 if a count byte was written, else 0.
 * kelErrNullPointer: pDst, pDstLen or pState is null. kelErrSize: *pDstLen < 1. */
KEL_API KelResult KEL_CALL kelsEncodeRLEFlush_BZ2_8u(uint8_t* pDst, int32_t* pDstLen,
                                                     KelBz2RleState* pState);

/* Prepares a decoder state: no last byte, nothing pending (the in-use table is not touched).
 * kelErrNullPointer: pState is null. */
KEL_API KelResult KEL_CALL kelsDecodeRLEStateInit_BZ2_8u(KelBz2RleState* pState);

/* Expands run-length coded bytes. Each call must be given the coded data up to its end (a call
 * stops early only because the destination is full; the next call gets the rest). After the
 * last call, call kelsDecodeRLEStateFlush_BZ2_8u until it returns kelOk.
 * ppSrc, pSrcLen: source pointer and bytes left (>= 1); advanced and decreased.
 * ppDst, pDstLen: destination pointer and room left in bytes (>= 1); advanced and decreased.
 * kelErrNullPointer: ppSrc, pSrcLen, ppDst, pDstLen, *ppSrc, *ppDst or pState is null.
 * kelErrSize: *pSrcLen < 1 or *pDstLen < 1.
 * kelWarnDstFull: source bytes are unread or copies are pending; call again with more room.
 * kelOk: the source was consumed and nothing is pending. */
KEL_API KelResult KEL_CALL kelsDecodeRLEState_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                     uint8_t** ppDst, int32_t* pDstLen,
                                                     KelBz2RleState* pState);

/* Writes the copies still pending in a decoder state, as many as fit in *pDstLen bytes
 * (a capacity of 0 or less writes nothing); advances *ppDst, decreases *pDstLen.
 * kelErrNullPointer: pState, ppDst, pDstLen or *ppDst is null.
 * kelWarnDstFull: copies remain pending. kelOk: nothing is pending (the last byte is cleared). */
KEL_API KelResult KEL_CALL kelsDecodeRLEStateFlush_BZ2_8u(KelBz2RleState* pState, uint8_t** ppDst,
                                                          int32_t* pDstLen);

/* Copies the 256-byte in-use table of an encoder state to pInUse (the areas may overlap).
 * kelErrNullPointer: pInUse or pState is null. */
KEL_API KelResult KEL_CALL kelsRLEGetInUseTable_8u(uint8_t* pInUse, KelBz2RleState* pState);

/* Replaces each of len bytes by its dense code: the number of used values below it in the
 * 256-byte in-use table pInUse (entries are summed as numbers). Writes the number of used
 * values to *pSizeDictionary.
 * kelErrNullPointer: pInUse, pSrcDst or pSizeDictionary is null. kelErrSize: len < 1. */
KEL_API KelResult KEL_CALL kelsReduceDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst,
                                                     int32_t len, int32_t* pSizeDictionary);

/* Replaces each of len dense codes by the byte value it stands for in the in-use table pInUse.
 * kelErrNullPointer: pInUse or pSrcDst is null. kelErrSize: len < 1 or sizeDictionary = 0.
 * kelErrBadArg: the table's count of used values differs from sizeDictionary (nothing changed). */
KEL_API KelResult KEL_CALL kelsExpandDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst,
                                                     int32_t len, uint32_t sizeDictionary);

/* ---------------------------------------------------------------------------------------------
 * Burrows-Wheeler transform
 * ------------------------------------------------------------------------------------------- */

/* Sort methods of kelsBWTFwd_SelectSort_8u for blocks of 100 bytes or more (shorter blocks
 * always take the small-block sort). A 32-bit unsigned value, so that any value a caller
 * passes is well defined in C and C++ alike. */
typedef uint32_t KelBwtSortMethod;
enum {
    kelBwtSortBudgeted = 0,  /* two-stage sort under a work budget; kelWarnBudgetExhausted when
                                it runs out (nothing written) */
    kelBwtSortUnbounded = 1, /* two-stage sort without a budget */
    kelBwtSortDoubling = 2,  /* prefix-doubling sort only */
    kelBwtSortFallback = 3   /* two-stage sort under the budget, the doubling sort when it runs
                                out (what kelsBWTFwd_8u does) */
};

/* Writes the work-buffer size in bytes that kelsBWTFwd_8u needs for a block of len bytes:
 * the larger of 6 * len + 524484 and 18 * len + 80.
 * kelErrNullPointer: pSize is null. kelErrSize: len < 1, or the size exceeds 32 bits. */
KEL_API KelResult KEL_CALL kelsBWTFwdGetSize_8u(int32_t len, uint32_t* pSize);

/* Forward transform of one block: the last column of the sorted cyclic rotations of
 * pSrc[0..len-1] goes to pDst (len bytes), the row holding the block itself to *pIndex.
 * pBuffer: work buffer of kelsBWTFwdGetSize_8u bytes, any alignment, contents undefined after.
 * Source and destination must not overlap.
 * kelErrNullPointer: pSrc, pDst, pIndex or pBuffer is null. kelErrSize: len < 1. */
KEL_API KelResult KEL_CALL kelsBWTFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len,
                                         int32_t* pIndex, uint8_t* pBuffer);

/* Writes the work-buffer size in bytes for kelsBWTFwd_SelectSort_8u with this method:
 * 6 * len + 524484 for methods 0 and 1, 18 * len + 80 for method 2, the larger for method 3;
 * an unknown method writes nothing and returns kelOk.
 * kelErrNullPointer: pSize is null. kelErrSize: len = 0, or the size exceeds 32 bits. */
KEL_API KelResult KEL_CALL kelsBWTFwdGetBufSize_SelectSort_8u(uint32_t len, uint32_t* pSize,
                                                              KelBwtSortMethod method);

/* Forward transform as kelsBWTFwd_8u with a chosen sort method (see KelBwtSortMethod); an
 * unknown method writes nothing for blocks of 100 bytes or more and returns kelOk.
 * pBuffer: kelsBWTFwdGetBufSize_SelectSort_8u bytes for the method.
 * kelErrNullPointer: pSrc, pDst, pIndex or pBuffer is null.
 * kelErrSize: len = 0 or len > 2147483647 (the index could not hold the row).
 * kelWarnBudgetExhausted: method kelBwtSortBudgeted ran out of its budget; pDst and *pIndex
 * are unwritten, call again with another method. */
KEL_API KelResult KEL_CALL kelsBWTFwd_SelectSort_8u(const uint8_t* pSrc, uint8_t* pDst,
                                                    uint32_t len, int32_t* pIndex, uint8_t* pBuffer,
                                                    KelBwtSortMethod method);

/* Writes the work-buffer size of kelsBWTInv_8u in bytes: 4 * len + 1024.
 * kelErrNullPointer: pSize is null. kelErrSize: len < 1, or the size exceeds 32 bits. */
KEL_API KelResult KEL_CALL kelsBWTInvGetSize_8u(int32_t len, uint32_t* pSize);

/* Inverse transform: rebuilds the block (len bytes to pDst) from its last column pSrc and the
 * primary index. pBuffer: kelsBWTInvGetSize_8u bytes, any alignment. No overlap of pSrc, pDst.
 * Any byte string is accepted; one that is not a real transform yields len meaningless bytes.
 * kelErrNullPointer: pSrc, pDst or pBuffer is null.
 * kelErrSize: len < 1, or index outside 0 .. len - 1. */
KEL_API KelResult KEL_CALL kelsBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len,
                                         int32_t index, uint8_t* pBuffer);

/* ---------------------------------------------------------------------------------------------
 * Move-to-front
 * ------------------------------------------------------------------------------------------- */

/* The move-to-front list carried from one call to the next (256 bytes, no alignment). The
 * forward transform keeps the rank of each byte value, the inverse the byte value at each
 * position; kelsMTFInit_8u writes the identity, valid for either direction. */
typedef struct KelMtfState {
    uint8_t table[256];
} KelMtfState;

/* Writes the size of KelMtfState in bytes (256). kelErrNullPointer: pSize is null. */
KEL_API KelResult KEL_CALL kelsMTFGetSize_8u(int32_t* pSize);

/* Writes the identity list 0, 1, ..., 255. kelErrNullPointer: pState is null. */
KEL_API KelResult KEL_CALL kelsMTFInit_8u(KelMtfState* pState);

/* Move-to-front: each of len bytes becomes its current rank, then moves to the front.
 * Pieces may follow one another with the same state. pSrc and pDst may be the same array.
 * kelErrNullPointer: pSrc, pDst or pState is null. kelErrSize: len < 1. */
KEL_API KelResult KEL_CALL kelsMTFFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len,
                                         KelMtfState* pState);

/* Inverse move-to-front: each of len ranks becomes the byte at that position of the list,
 * which then moves to the front. pSrc and pDst may be the same array.
 * kelErrNullPointer: pSrc, pDst or pState is null. kelErrSize: len < 1. */
KEL_API KelResult KEL_CALL kelsMTFInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len,
                                         KelMtfState* pState);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_BZIP2_H */
