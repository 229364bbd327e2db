// The LZO exports: argument checks, then the decoder or the encoder.
#include "core/api.hpp"

#include "lzo/decode.hpp"
#include "lzo/encode.hpp"

#include <cstring>

// Checks arguments, then hands over to the decoder or encoder and passes back a result code and a
// length. The caller owns the encoder state, and its method must be set by the init call before
// encoding reads it. On entry *pDstLen holds the destination capacity, on success the length
// produced.
static_assert(sizeof(KelLzoEncodeState) == kel::lzo::kStateSize);
static_assert(offsetof(KelLzoEncodeState, hashTable) == 20);

KEL_IMPL(KelResult, kelsDecodeLZOSafe_8u)
(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* pDstLen)
{
    if (src == nullptr || dst == nullptr || pDstLen == nullptr) return kelErrNullPointer;
    return kel::lzo::decode(src, srcLen, dst, pDstLen);
}

// The trusting decoder shares the checked one: its checks cost little next to the copies, and
// they keep malformed input from reaching outside the buffers.
KEL_IMPL(KelResult, kelsDecodeLZO_8u)
(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* pDstLen)
{
    if (src == nullptr || dst == nullptr || pDstLen == nullptr) return kelErrNullPointer;
    return kel::lzo::decode(src, srcLen, dst, pDstLen);
}

KEL_IMPL(KelResult, kelsEncodeLZOGetSize)(int32_t method, uint32_t hint, uint32_t* pSize)
{
    (void)hint;
    if (pSize == nullptr) return kelErrNullPointer;
    if (method < 0 || method > 2) {
        *pSize = 0;
        return kelErrBadMode;
    }
    *pSize = uint32_t(kel::lzo::kStateSize);
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeLZOInit_8u)(int32_t method, uint32_t hint, KelLzoEncodeState* pState)
{
    (void)hint;
    if (pState == nullptr) return kelErrNullPointer;
    if (method < 0 || method > 2) return kelErrBadMode;
    // Method 1 is stored as 0. The hash table stays uncleared: method 0 verifies each candidate,
    // and method 2 clears its entries per block.
    pState->method = method == 2 ? 2 : 0;
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeLZO_8u)
(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* pDstLen, KelLzoEncodeState* pState)
{
    if (pState == nullptr || src == nullptr || dst == nullptr || pDstLen == nullptr)
        return kelErrNullPointer;
    // An empty source yields no bytes, not even an end marker, whatever the method.
    if (srcLen == 0) {
        *pDstLen = 0;
        return kelOk;
    }
    if (pState->method != 0 && pState->method != 2) return kelErrBadMode;
    kel::lzo::EncodeOutcome o =
        kel::lzo::encode(pState->method, src, srcLen, dst, *pDstLen, pState->hashTable);
    // When method 0 cannot fit a match, set_length is false and *pDstLen keeps the capacity.
    if (o.set_length) *pDstLen = uint32_t(o.written);
    return o.result;
}
