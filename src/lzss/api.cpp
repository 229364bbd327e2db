// The LZSS exports: argument checks, then the encoder or the decoder on the caller's record.
#include "core/api.hpp"

#include "lzss/lzss.hpp"

// The 32-bit build's record has the documented size; the 64-bit one reports its own sizeof.
static_assert(sizeof(void*) != 4 || sizeof(KelLzssState) == 327724);

namespace {

// A negative length becomes 0; converted directly, -1 would turn into the largest size_t.
inline size_t count(int32_t n)
{
    return n > 0 ? size_t(n) : 0;
}

} // namespace

KEL_IMPL(KelResult, kelsLZSSGetSize_8u)(int32_t* pSize)
{
    if (pSize == nullptr) return kelErrNullPointer;
    *pSize = int32_t(sizeof(KelLzssState));
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeLZSSInit_8u)(KelLzssState* pState)
{
    if (pState == nullptr) return kelErrNullPointer;
    kel::lzss::encode_init(*pState);
    return kelOk;
}

// The pointers and lengths are updated in place: afterwards they describe the unused source and
// the free room, so the caller can pass them straight back in.
KEL_IMPL(KelResult, kelsEncodeLZSS_8u)
(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen, KelLzssState* pState)
{
    if (ppSrc == nullptr || ppDst == nullptr || pState == nullptr || pSrcLen == nullptr ||
        pDstLen == nullptr)
        return kelErrNullPointer;
    if (*pDstLen <= 0) return kelWarnDstFull;
    // Bits held over from a call that filled its destination stay in the record on this path; they
    // leave with the next non-empty call or the flush.
    if (*pSrcLen <= 0) return kelOk;
    size_t consumed = 0, written = 0;
    KelResult r = kel::lzss::encode(*pState, *ppSrc, count(*pSrcLen), *ppDst, count(*pDstLen),
                                    consumed, written);
    *ppSrc += consumed;
    *pSrcLen -= int32_t(consumed);
    *ppDst += written;
    *pDstLen -= int32_t(written);
    return r;
}

// Needed at the end of a stream, because the encoder can leave bits in the record. An exact fit
// also returns kelWarnDstFull; one more call with room then writes nothing and returns kelOk.
KEL_IMPL(KelResult, kelsEncodeLZSSFlush_8u)(uint8_t** ppDst, int32_t* pDstLen, KelLzssState* pState)
{
    if (ppDst == nullptr || pDstLen == nullptr || pState == nullptr) return kelErrNullPointer;
    if (*pDstLen < 1) return kelErrSize;
    size_t written = 0;
    KelResult r = kel::lzss::flush(*pState, *ppDst, count(*pDstLen), written);
    *ppDst += written;
    *pDstLen -= int32_t(written);
    return r;
}

KEL_IMPL(KelResult, kelsDecodeLZSSInit_8u)(KelLzssState* pState)
{
    if (pState == nullptr) return kelErrNullPointer;
    // The decoder lays its own structure over the caller's record, so switching direction needs
    // the matching init first.
    kel::lzss::decode_init(*reinterpret_cast<kel::lzss::DecodeState*>(pState));
    return kelOk;
}

KEL_IMPL(KelResult, kelsDecodeLZSS_8u)
(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen, KelLzssState* pState)
{
    if (ppSrc == nullptr || ppDst == nullptr || pState == nullptr || pSrcLen == nullptr ||
        pDstLen == nullptr)
        return kelErrNullPointer;
    // An empty source is let through: a match cut short by a full destination continues from the
    // record without new input.
    if (*pDstLen < 1) return kelErrSize;
    size_t consumed = 0, written = 0;
    KelResult r = kel::lzss::decode(*reinterpret_cast<kel::lzss::DecodeState*>(pState), *ppSrc,
                                    count(*pSrcLen), *ppDst, count(*pDstLen), consumed, written);
    *ppSrc += consumed;
    *pSrcLen -= int32_t(consumed);
    *ppDst += written;
    *pDstLen -= int32_t(written);
    return r;
}
