// The ZFP exports: argument checks, then the state's small operations (init, parameters, flush,
// position queries) here and the block coders in encode.cpp / decode.cpp. Every decoder-side
// export runs the same code as its encoder-side twin.
#include "core/api.hpp"

#include "zfp/block.hpp"

#include <cstring>

namespace kel::zfp {
namespace {

// Resets the whole head, so a used state can be initialised again and any pending bits are
// dropped. The state keeps only addresses into the caller's buffer, which must outlive it. The
// pointers are not checked here; init32 and init64 do that first.
KelResult init(const uint8_t* buf, uint64_t len, KelZfpState* state) noexcept
{
    Head h{};
    h.tag = kTag;
    h.minBits = kDefaultMinBits;
    h.maxBits = kDefaultMaxBits;
    h.maxPrec = kDefaultMaxPrec;
    h.minExp = kDefaultMinExp;
    h.bitCount = 0;
    h.bitBuffer = 0;
    // Both directions share one non-const cursor field; the decoder's Reader turns it back into a
    // const pointer and only loads through it.
    h.cursor = const_cast<uint8_t*>(buf);
    h.begin = h.cursor;
    // Formed as an address so that a length beyond the address space gives a wrapped end,
    // which the writer and reader then see as a full buffer.
    h.end = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(buf) + uintptr_t(len));
    h.reservedEnd = nullptr;
    store_head(state, h);
    return kelOk;
}

KelResult init32(const uint8_t* buf, int32_t len, KelZfpState* state) noexcept
{
    if (buf == nullptr || state == nullptr) return kelErrNullPointer;
    // Tested before the widening to 64 bits, where a negative length would become a huge one.
    if (len < 1) return kelErrSize;
    return init(buf, uint64_t(len), state);
}

KelResult init64(const uint8_t* buf, uint64_t len, KelZfpState* state) noexcept
{
    if (buf == nullptr || state == nullptr) return kelErrNullPointer;
    if (len == 0) return kelErrSize;
#if UINTPTR_MAX == 0xFFFFFFFFu
    len &= 0xFFFFFFFFu; // a 32-bit address space: the low word is the length
#endif
    return init(buf, len, state);
}

// The values are stored without a range check and apply from the next block on, leaving the stream
// position alone. The stream carries none of them, so the decoder must be given the same values as
// the encoder for each block.
KelResult set(int32_t min_bits, int32_t max_bits, int32_t max_prec, int32_t min_exp,
              KelZfpState* state) noexcept
{
    if (state == nullptr) return kelErrNullPointer;
    if (!has_tag(state)) return kelErrContextMismatch;
    Head h = load_head(state);
    h.minBits = min_bits;
    h.maxBits = max_bits;
    h.maxPrec = max_prec;
    h.minExp = min_exp;
    store_head(state, h);
    return kelOk;
}

// Replaces minExp only; the bit limits and maxPrec stay as they were.
KelResult set_accuracy(double accuracy, KelZfpState* state) noexcept
{
    if (state == nullptr) return kelErrNullPointer;
    if (!has_tag(state)) return kelErrContextMismatch;
    Head h = load_head(state);
    // Zero, negative values and NaN all fail this test and take the default, which is so low that
    // maxPrec alone limits the planes.
    if (accuracy > 0) {
        uint64_t bits;
        std::memcpy(&bits, &accuracy, sizeof bits);
        // Takes the exponent field of the double, which rounds a normal value down to a power of
        // two: 0.001 is 1.024 * 2^-10 and gives -10. A block with emax 1 then codes 1 + 10 + 8 =
        // 19 planes, unless maxPrec is smaller.
        h.minExp = int32_t((bits >> 52) & 0x7FFu) - 1023;
    } else {
        h.minExp = kDefaultMinExp;
    }
    store_head(state, h);
    return kelOk;
}

// Writes out the bits that have not yet filled a 64-bit word. Call it after the last block: the
// decoder has no matching step and would read padding between blocks as block data.
KelResult flush(KelZfpState* state) noexcept
{
    if (state == nullptr) return kelErrNullPointer;
    if (!has_tag(state)) return kelErrContextMismatch;
    Head h = load_head(state);
    const auto count = uint32_t(h.bitCount) & 63u;
    // With nothing pending the state stays untouched, so a second flush adds no bytes.
    if (count == 0) return kelOk;
    const size_t left = room(h.cursor, h.end);
    // With room for it, a whole word goes out even for one pending bit; the Writer keeps the bits
    // above the count at 0, so the padding is zeros.
    if (left >= 8) {
        store_le64(h.cursor, h.bitBuffer);
        h.cursor += 8;
    } else {
        // Near the end of the buffer only the bytes that hold pending bits are stored: 13 bits
        // take (13 + 7) / 8 = 2 bytes.
        uint64_t b = h.bitBuffer;
        for (uint32_t i = 0; i < (count + 7) / 8; ++i, b >>= 8) {
            if (i >= left) {
                store_head(state, h);
                return kelErrOutOfRange;
            }
            *h.cursor++ = uint8_t(b);
        }
    }
    h.bitCount = 0;
    h.bitBuffer = 0;
    store_head(state, h);
    return kelOk;
}

// Counts the bytes the cursor has passed, so bits still pending in bitBuffer are left out. Callers
// check the pointer and tag first.
int64_t bytes_done(const KelZfpState* state) noexcept
{
    const Head h = load_head(state);
    return int64_t(reinterpret_cast<uintptr_t>(h.cursor) - reinterpret_cast<uintptr_t>(h.begin));
}

// Keeps the low 32 bits of the position; size64 gives the full value for streams beyond the
// int32_t range.
KelResult size32(const KelZfpState* state, int32_t* size) noexcept
{
    if (state == nullptr || size == nullptr) return kelErrNullPointer;
    if (!has_tag(state)) return kelErrContextMismatch;
    *size = int32_t(uint32_t(uint64_t(bytes_done(state))));
    return kelOk;
}

KelResult size64(const KelZfpState* state, int64_t* size) noexcept
{
    if (state == nullptr || size == nullptr) return kelErrNullPointer;
    if (!has_tag(state)) return kelErrContextMismatch;
    *size = bytes_done(state);
    return kelOk;
}

KelResult state_size(int32_t* size) noexcept
{
    if (size == nullptr) return kelErrNullPointer;
    *size = int32_t(sizeof(KelZfpState));
    return kelOk;
}

} // namespace
} // namespace kel::zfp

using namespace kel::zfp;

// Needs no state, so it can be called before the memory for one is allocated.
KEL_IMPL(KelResult, kelsEncodeZfpGetStateSize_32f)(int32_t* pSize)
{
    return state_size(pSize);
}
KEL_IMPL(KelResult, kelsDecodeZfpGetStateSize_32f)(int32_t* pSize)
{
    return state_size(pSize);
}

KEL_IMPL(KelResult, kelsEncodeZfpInit_32f)(uint8_t* pBuf, int32_t bufLen, KelZfpState* pState)
{
    return init32(pBuf, bufLen, pState);
}
KEL_IMPL(KelResult, kelsDecodeZfpInit_32f)(const uint8_t* pBuf, int32_t bufLen, KelZfpState* pState)
{
    return init32(pBuf, bufLen, pState);
}
KEL_IMPL(KelResult, kelsEncodeZfpInitLong_32f)(uint8_t* pBuf, uint64_t bufLen, KelZfpState* pState)
{
    return init64(pBuf, bufLen, pState);
}
KEL_IMPL(KelResult, kelsDecodeZfpInitLong_32f)
(const uint8_t* pBuf, uint64_t bufLen, KelZfpState* pState)
{
    return init64(pBuf, bufLen, pState);
}

KEL_IMPL(KelResult, kelsEncodeZfpSet_32f)
(int32_t minBits, int32_t maxBits, int32_t maxPrec, int32_t minExp, KelZfpState* pState)
{
    return set(minBits, maxBits, maxPrec, minExp, pState);
}
KEL_IMPL(KelResult, kelsDecodeZfpSet_32f)
(int32_t minBits, int32_t maxBits, int32_t maxPrec, int32_t minExp, KelZfpState* pState)
{
    return set(minBits, maxBits, maxPrec, minExp, pState);
}
KEL_IMPL(KelResult, kelsEncodeZfpSetAccuracy_32f)(double accuracy, KelZfpState* pState)
{
    return set_accuracy(accuracy, pState);
}
KEL_IMPL(KelResult, kelsDecodeZfpSetAccuracy_32f)(double accuracy, KelZfpState* pState)
{
    return set_accuracy(accuracy, pState);
}

KEL_IMPL(KelResult, kelsEncodeZfpFlush_32f)(KelZfpState* pState)
{
    return flush(pState);
}

// Excludes pending bits, so the full stream size is available only after a flush.
KEL_IMPL(KelResult, kelsEncodeZfpGetCompressedSize_32f)(const KelZfpState* pState, int32_t* pSize)
{
    return size32(pState, pSize);
}
// Reports input bytes loaded from the stream, not output produced. The Reader loads 8 bytes at a
// time where it can, so one block that used a single bit already gives 8.
KEL_IMPL(KelResult, kelsDecodeZfpGetDecompressedSize_32f)(const KelZfpState* pState, int32_t* pSize)
{
    return size32(pState, pSize);
}
KEL_IMPL(KelResult, kelsEncodeZfpGetCompressedSizeLong_32f)
(const KelZfpState* pState, int64_t* pSize)
{
    return size64(pState, pSize);
}
KEL_IMPL(KelResult, kelsDecodeZfpGetDecompressedSizeLong_32f)
(const KelZfpState* pState, int64_t* pSize)
{
    return size64(pState, pSize);
}
// Includes the pending bits: after one zero block with minBits 0 this gives 1, while the byte size
// is still 0. A flush rounds the count up, so read the exact length before it.
KEL_IMPL(KelResult, kelsEncodeZfpGetCompressedBitSize_32f)
(const KelZfpState* pState, int64_t* pBits)
{
    if (pState == nullptr || pBits == nullptr) return kelErrNullPointer;
    if (!has_tag(pState)) return kelErrContextMismatch;
    const Head h = load_head(pState);
    *pBits = 8 * bytes_done(pState) + int64_t(h.bitCount);
    return kelOk;
}

// Both steps are in bytes, as the source is passed on as a byte pointer. A tightly packed block
// has steps 16 and 64, so row y = 1 of plane z = 2 starts at byte 16 + 128 = 144.
KEL_IMPL(KelResult, kelsEncodeZfp444_32f)
(const float* pSrc, int32_t srcStep, int32_t planeStep, KelZfpState* pState)
{
    if (pSrc == nullptr || pState == nullptr) return kelErrNullPointer;
    if (!has_tag(pState)) return kelErrContextMismatch;
    return encode_block(pState, reinterpret_cast<const uint8_t*>(pSrc), srcStep, planeStep);
}

// Steps are in bytes here too. If the input runs out within a nonzero block, pDst is left
// unwritten and kelErrOutOfRange comes back, but the state has still moved on.
KEL_IMPL(KelResult, kelsDecodeZfp444_32f)
(KelZfpState* pState, float* pDst, int32_t dstStep, int32_t planeStep)
{
    if (pDst == nullptr || pState == nullptr) return kelErrNullPointer;
    if (!has_tag(pState)) return kelErrContextMismatch;
    return decode_block(pState, reinterpret_cast<uint8_t*>(pDst), dstStep, planeStep);
}
