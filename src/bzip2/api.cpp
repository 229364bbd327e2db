// The bzip2 transform-stage exports: argument checks in the fixed order (pointers, sizes,
// modes), then the engines.
#include "core/api.hpp"

#include "bzip2/bwt.hpp"
#include "bzip2/mtf.hpp"
#include "bzip2/rle.hpp"

#include <cstring>

// Entry points for the run-length, dictionary, Burrows-Wheeler and move-to-front stages: each one
// validates its arguments and hands the work to an engine in kel::bzip2. A run-length state is
// initialised, carried through successive encode or decode calls, then flushed. The in-use table
// in that state can be copied out and passed to the dictionary reduction, and the same table is
// needed again for the expansion. The Burrows-Wheeler calls keep no state but need a work buffer
// sized by the matching query. Move-to-front works on a table that must be initialised first.
static_assert(sizeof(KelBz2RleState) == 264);
// The size queries report these sizeof values to callers who allocate the records themselves, so a
// changed layout has to stop the build.
static_assert(sizeof(KelMtfState) == 256);
static_assert(sizeof(KelBwtSortMethod) == 4);

namespace {

// Writes a work-buffer size that fits in 32 bits; larger ones cannot be expressed.
KelResult put_size(uint64_t size, uint32_t* pSize)
{
    // Tested before the store, so *pSize keeps its old value when kelErrSize is returned.
    if (size > UINT32_MAX) return kelErrSize;
    *pSize = uint32_t(size);
    return kelOk;
}

} // namespace

using namespace kel;

// --- Run-length stage and dictionary ----------------------------------------------------------

KEL_IMPL(KelResult, kelsRLEGetSize_BZ2_8u)(int32_t* pSize)
{
    if (pSize == nullptr) return kelErrNullPointer;
    *pSize = int32_t(sizeof(KelBz2RleState));
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeRLEInit_BZ2_8u)(KelBz2RleState* pState)
{
    if (pState == nullptr) return kelErrNullPointer;
    std::memset(pState->inUse, 0, sizeof pState->inUse);
    // -1 lies outside 0 to 255, so the empty state cannot be confused with a run of a real byte.
    pState->lastByte = -1;
    pState->runCount = 0;
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeRLE_BZ2_8u)
(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen, KelBz2RleState* pState)
{
    // Testing ppSrc before *ppSrc matters: short-circuit evaluation keeps a null ppSrc from being
    // dereferenced.
    if (ppSrc == nullptr || pDst == nullptr || pSrcLen == nullptr || pDstLen == nullptr ||
        *ppSrc == nullptr || pState == nullptr)
        return kelErrNullPointer;
    if (*pSrcLen < 1 || *pDstLen < 1) return kelErrSize;
    // pDst is passed by value to this function, so the caller's destination pointer does not move;
    // the decoder takes ppDst instead.
    return bzip2::rle_encode(*ppSrc, *pSrcLen, pDst, *pDstLen, *pState);
}

KEL_IMPL(KelResult, kelsEncodeRLEFlush_BZ2_8u)
(uint8_t* pDst, int32_t* pDstLen, KelBz2RleState* pState)
{
    if (pDst == nullptr || pDstLen == nullptr || pState == nullptr) return kelErrNullPointer;
    // Room for at least one byte is required even when no run is pending, because the state is not
    // examined before this test.
    if (*pDstLen < 1) return kelErrSize;
    bzip2::rle_encode_flush(pDst, *pDstLen, *pState);
    return kelOk;
}

KEL_IMPL(KelResult, kelsDecodeRLEStateInit_BZ2_8u)(KelBz2RleState* pState)
{
    // Unlike the encoder's init, this leaves inUse as it was; decoding starts from the run fields
    // alone.
    if (pState == nullptr) return kelErrNullPointer;
    pState->lastByte = -1;
    pState->runCount = 0;
    return kelOk;
}

KEL_IMPL(KelResult, kelsDecodeRLEState_BZ2_8u)
(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen, KelBz2RleState* pState)
{
    if (ppSrc == nullptr || pSrcLen == nullptr || ppDst == nullptr || pDstLen == nullptr ||
        *ppSrc == nullptr || *ppDst == nullptr || pState == nullptr)
        return kelErrNullPointer;
    if (*pSrcLen < 1 || *pDstLen < 1) return kelErrSize;
    return bzip2::rle_decode(*ppSrc, *pSrcLen, *ppDst, *pDstLen, *pState);
}

KEL_IMPL(KelResult, kelsDecodeRLEStateFlush_BZ2_8u)
(KelBz2RleState* pState, uint8_t** ppDst, int32_t* pDstLen)
{
    if (pState == nullptr || ppDst == nullptr || pDstLen == nullptr || *ppDst == nullptr)
        return kelErrNullPointer;
    // No length test comes first, unlike in the encoder's flush: a *pDstLen of 0 reaches the
    // engine, whose result is returned.
    return bzip2::rle_decode_flush(*pState, *ppDst, *pDstLen);
}

KEL_IMPL(KelResult, kelsRLEGetInUseTable_8u)(uint8_t* pInUse, KelBz2RleState* pState)
{
    if (pInUse == nullptr || pState == nullptr) return kelErrNullPointer;
    // memmove keeps the copy valid even if pInUse overlaps the state's own table.
    std::memmove(pInUse, pState->inUse, sizeof pState->inUse);
    return kelOk;
}

KEL_IMPL(KelResult, kelsReduceDictionary_8u_I)
(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len, int32_t* pSizeDictionary)
{
    if (pInUse == nullptr || pSrcDst == nullptr || pSizeDictionary == nullptr)
        return kelErrNullPointer;
    // Rejecting len below 1 also protects the cast to size_t, which would turn a negative length
    // into a huge one.
    if (len < 1) return kelErrSize;
    *pSizeDictionary = bzip2::reduce_dictionary(pInUse, pSrcDst, size_t(len));
    return kelOk;
}

KEL_IMPL(KelResult, kelsExpandDictionary_8u_I)
(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len, uint32_t sizeDictionary)
{
    if (pInUse == nullptr || pSrcDst == nullptr) return kelErrNullPointer;
    if (len < 1 || sizeDictionary == 0) return kelErrSize;
    // Expansion can fail on its input, so the engine's result is passed on; the reduction returns
    // a dictionary size instead.
    return bzip2::expand_dictionary(pInUse, pSrcDst, size_t(len), sizeDictionary);
}

// --- Burrows-Wheeler transform ------------------------------------------------------------------

KEL_IMPL(KelResult, kelsBWTFwdGetSize_8u)(int32_t len, uint32_t* pSize)
{
    if (pSize == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    const uint64_t a = bzip2::bwt_size_two_stage(uint64_t(len));
    const uint64_t b = bzip2::bwt_size_doubling(uint64_t(len));
    // kelsBWTFwd_8u always sorts with kelBwtSortFallback, so the buffer must satisfy the larger of
    // the two sorters' needs.
    return put_size(a > b ? a : b, pSize);
}

KEL_IMPL(KelResult, kelsBWTFwd_8u)
(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t* pIndex, uint8_t* pBuffer)
{
    if (pSrc == nullptr || pDst == nullptr || pIndex == nullptr || pBuffer == nullptr)
        return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    return bzip2::bwt_forward(pSrc, pDst, uint32_t(len), pIndex, pBuffer, kelBwtSortFallback);
}

KEL_IMPL(KelResult, kelsBWTFwdGetBufSize_SelectSort_8u)
(uint32_t len, uint32_t* pSize, KelBwtSortMethod method)
{
    if (pSize == nullptr) return kelErrNullPointer;
    if (len == 0) return kelErrSize;
    const uint64_t a = bzip2::bwt_size_two_stage(len);
    const uint64_t b = bzip2::bwt_size_doubling(len);
    switch (uint32_t(method)) {
    case kelBwtSortBudgeted:
    case kelBwtSortUnbounded:
        return put_size(a, pSize);
    case kelBwtSortDoubling:
        return put_size(b, pSize);
    case kelBwtSortFallback:
        return put_size(a > b ? a : b, pSize);
    default:
        return kelOk;
    }
}

KEL_IMPL(KelResult, kelsBWTFwd_SelectSort_8u)
(const uint8_t* pSrc, uint8_t* pDst, uint32_t len, int32_t* pIndex, uint8_t* pBuffer,
 KelBwtSortMethod method)
{
    if (pSrc == nullptr || pDst == nullptr || pIndex == nullptr || pBuffer == nullptr)
        return kelErrNullPointer;
    // The row index is reported through an int32_t, so lengths above INT32_MAX are refused
    // although len is unsigned.
    if (len == 0 || len > uint32_t(INT32_MAX)) return kelErrSize;
    return bzip2::bwt_forward(pSrc, pDst, len, pIndex, pBuffer, uint32_t(method));
}

KEL_IMPL(KelResult, kelsBWTInvGetSize_8u)(int32_t len, uint32_t* pSize)
{
    if (pSize == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    // Widening before the multiplication keeps the sum exact. A len of 1073741567 gives
    // 4294967292, which fits; 1073741568 gives 4294967296, one more than UINT32_MAX, and put_size
    // returns kelErrSize.
    return put_size(4 * uint64_t(len) + 1024, pSize);
}

KEL_IMPL(KelResult, kelsBWTInv_8u)
(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index, uint8_t* pBuffer)
{
    if (pSrc == nullptr || pDst == nullptr || pBuffer == nullptr) return kelErrNullPointer;
    // The index names one of len rows, so for len 5 only 0 to 4 pass. It must be the value the
    // forward transform stored for this block.
    if (len < 1 || index < 0 || index >= len) return kelErrSize;
    bzip2::bwt_inverse(pSrc, pDst, uint32_t(len), uint32_t(index), pBuffer);
    return kelOk;
}

// --- Move-to-front ----------------------------------------------------------------------------

KEL_IMPL(KelResult, kelsMTFGetSize_8u)(int32_t* pSize)
{
    if (pSize == nullptr) return kelErrNullPointer;
    *pSize = int32_t(sizeof(KelMtfState));
    return kelOk;
}

KEL_IMPL(KelResult, kelsMTFInit_8u)(KelMtfState* pState)
{
    if (pState == nullptr) return kelErrNullPointer;
    // Encoder and decoder must start from the same table, so each stream's state goes through this
    // before its first block.
    bzip2::mtf_init(pState->table);
    return kelOk;
}

KEL_IMPL(KelResult, kelsMTFFwd_8u)
(const uint8_t* pSrc, uint8_t* pDst, int32_t len, KelMtfState* pState)
{
    if (pSrc == nullptr || pDst == nullptr || pState == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    bzip2::mtf_forward(pSrc, pDst, size_t(len), pState->table);
    return kelOk;
}

KEL_IMPL(KelResult, kelsMTFInv_8u)
(const uint8_t* pSrc, uint8_t* pDst, int32_t len, KelMtfState* pState)
{
    if (pSrc == nullptr || pDst == nullptr || pState == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    bzip2::mtf_inverse(pSrc, pDst, size_t(len), pState->table);
    return kelOk;
}
