// Exports of the bzip2 entropy stages: argument checks in the library's fixed order, then the
// engines of zero_run.cpp, huff_encode.cpp, huff_decode.cpp and block_decode.cpp.
#include "core/api.hpp"

#include "bzip2/entropy/entropy.hpp"

#include <cstdint>
#include <cstring>

namespace be = kel::bzip2::entropy;

#if defined(__i386__) || defined(_M_IX86)
// A change to either record's size stops a 32-bit x86 build here, before callers built against the
// old layout can disagree with the library. Elsewhere wider pointers may change the sizes, so
// nothing is pinned.
static_assert(sizeof(void*) != 4 || sizeof(KelBz2HuffEncState) == 7764, "encoder record layout");
static_assert(sizeof(void*) != 4 || sizeof(KelBz2HuffDecState) == 9324, "decoder record layout");
#endif

namespace {

// The bits carried between calls travel in one uint32_t, so a count of 0 (nothing pending) through
// 32 (word full) is accepted, while -1 or 33 is refused.
bool bad_pending(int32_t bits)
{
    return bits < 0 || bits > 32;
}

// The Huffman records are caller buffers of the size the queries report, with no alignment
// required, while their C type holds pointers and 32-bit words. A record aligned for its type is
// worked on in place; any other is copied into an aligned one on the stack for the call and
// copied back after it, so that no field is read or written through a misaligned address. The
// engines get the caller's address too, for the addresses the record keeps of its own parts.
template <class Record, class F> KelResult on_record(Record* record, F work)
{
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(record);
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(Record) == 0) return work(*record, bytes);
    Record copy;
    std::memcpy(&copy, bytes, sizeof copy);
    const KelResult r = work(copy, bytes);
    std::memcpy(bytes, &copy, sizeof copy);
    return r;
}

} // namespace

KEL_IMPL(KelResult, kelsEncodeZ1Z2_BZ2_8u16u)
(const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* pDst, int32_t* pDstLen, uint32_t* pFreq)
{
    // The || chain stops at the first null, so *ppSrc is read only once ppSrc itself has passed.
    // Null pointers are reported ahead of bad lengths: a null pDst with a source length of 0 gives
    // kelErrNullPointer.
    if (ppSrc == nullptr || pDst == nullptr || pSrcLen == nullptr || pDstLen == nullptr ||
        *ppSrc == nullptr || pFreq == nullptr)
        return kelErrNullPointer;
    if (*pSrcLen < 1 || *pDstLen < 1) return kelErrSize;
    return be::encode_zero_runs(*ppSrc, *pSrcLen, pDst, *pDstLen, pFreq);
}

KEL_IMPL(KelResult, kelsDecodeZ1Z2_BZ2_16u8u)
(const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen)
{
    if (ppSrc == nullptr || pDst == nullptr || pSrcLen == nullptr || pDstLen == nullptr ||
        *ppSrc == nullptr)
        return kelErrNullPointer;
    if (*pSrcLen < 1 || *pDstLen < 1) return kelErrSize;
    return be::decode_zero_runs(*ppSrc, *pSrcLen, pDst, *pDstLen);
}

KEL_IMPL(KelResult, kelsEncodeHuffGetSize_BZ2_16u8u)(int32_t len, int32_t* pSize)
{
    if (pSize == nullptr) return kelErrNullPointer;
    // On either error *pSize is left as it was, so the result code must be checked before the size
    // is used.
    if (len < 1) return kelErrSize;
    *pSize = static_cast<int32_t>(be::enc_state_size(len));
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeHuffInit_BZ2_16u8u)
(int32_t alphaSize, const uint32_t* pFreq, const uint16_t* pSrc, int32_t len,
 KelBz2HuffEncState* pState)
{
    if (pFreq == nullptr || pSrc == nullptr || pState == nullptr) return kelErrNullPointer;
    // More groups than the table section's 15-bit selector count can announce cannot be coded.
    if (alphaSize < 1 || alphaSize > be::kMaxAlpha || len < 1 ||
        len > be::kMaxSelectors * be::kGroupSize)
        return kelErrSize;
    return on_record(pState, [&](KelBz2HuffEncState& st, uint8_t* record) {
        return be::enc_init(alphaSize, pFreq, pSrc, len, st, record);
    });
}

KEL_IMPL(KelResult, kelsPackHuffContext_BZ2_16u8u)
(uint32_t* pCode, int32_t* pCodeLenBits, uint8_t* pDst, int32_t* pDstLen,
 KelBz2HuffEncState* pState)
{
    if (pCode == nullptr || pCodeLenBits == nullptr || pDst == nullptr || pDstLen == nullptr ||
        pState == nullptr)
        return kelErrNullPointer;
    if (*pDstLen < 1) return kelErrSize;
    if (bad_pending(*pCodeLenBits)) return kelErrBadArg;
    return on_record(pState, [&](KelBz2HuffEncState& st, uint8_t*) {
        return be::enc_pack(*pCode, *pCodeLenBits, pDst, *pDstLen, st);
    });
}

KEL_IMPL(KelResult, kelsEncodeHuff_BZ2_16u8u)
(uint32_t* pCode, int32_t* pCodeLenBits, const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
 int32_t* pDstLen, KelBz2HuffEncState* pState)
{
    if (pCode == nullptr || pCodeLenBits == nullptr || ppSrc == nullptr || pSrcLen == nullptr ||
        *ppSrc == nullptr || pDst == nullptr || pDstLen == nullptr || pState == nullptr)
        return kelErrNullPointer;
    if (*pDstLen < 1) return kelErrSize;
    if (bad_pending(*pCodeLenBits)) return kelErrBadArg;
    if (*pSrcLen < 0) *pSrcLen = 0;
    return on_record(pState, [&](KelBz2HuffEncState& st, uint8_t*) {
        return be::enc_symbols(*pCode, *pCodeLenBits, *ppSrc, *pSrcLen, pDst, *pDstLen, st);
    });
}

KEL_IMPL(KelResult, kelsDecodeHuffGetSize_BZ2_8u16u)(int32_t len, int32_t* pSize)
{
    if (pSize == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    *pSize = static_cast<int32_t>(be::dec_state_size(len));
    return kelOk;
}

KEL_IMPL(KelResult, kelsDecodeHuffInit_BZ2_8u16u)(int32_t alphaSize, KelBz2HuffDecState* pState)
{
    if (pState == nullptr) return kelErrNullPointer;
    if (alphaSize < 1) return kelErrSize;
    return on_record(pState, [&](KelBz2HuffDecState& st, uint8_t* record) {
        be::dec_init(alphaSize, st, record);
        return kelOk;
    });
}

KEL_IMPL(KelResult, kelsUnpackHuffContext_BZ2_8u16u)
(uint32_t* pCode, int32_t* pCodeLenBits, const uint8_t** ppSrc, int32_t* pSrcLen,
 KelBz2HuffDecState* pState)
{
    if (pCode == nullptr || ppSrc == nullptr || pSrcLen == nullptr || pState == nullptr ||
        pCodeLenBits == nullptr || *ppSrc == nullptr)
        return kelErrNullPointer;
    if (*pSrcLen < 1) return kelErrSize;
    if (bad_pending(*pCodeLenBits)) return kelErrBadArg;
    return on_record(pState, [&](KelBz2HuffDecState& st, uint8_t* record) {
        return be::dec_unpack(*pCode, *pCodeLenBits, *ppSrc, *pSrcLen, st, record);
    });
}

KEL_IMPL(KelResult, kelsDecodeHuff_BZ2_8u16u)
(uint32_t* pCode, int32_t* pCodeLenBits, const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* pDst,
 int32_t* pDstLen, KelBz2HuffDecState* pState)
{
    if (pCode == nullptr || pCodeLenBits == nullptr || ppSrc == nullptr || pSrcLen == nullptr ||
        *ppSrc == nullptr || pDst == nullptr || pDstLen == nullptr || pState == nullptr)
        return kelErrNullPointer;
    if (*pDstLen < 1) return kelErrSize;
    if (bad_pending(*pCodeLenBits)) return kelErrBadArg;
    if (*pSrcLen < 0) *pSrcLen = 0;
    return on_record(pState, [&](KelBz2HuffDecState& st, uint8_t* record) {
        return be::dec_symbols(*pCode, *pCodeLenBits, *ppSrc, *pSrcLen, pDst, *pDstLen, st, record);
    });
}

KEL_IMPL(KelResult, kelsDecodeBlockGetSize_BZ2_8u)(uint32_t len, uint32_t* pSize)
{
    if (pSize == nullptr) return kelErrNullPointer;
    // Each position takes a 4-byte cell with 24 bits for a position index, hence the limit. The
    // largest length, 16,777,215, gives 67,108,860 bytes, so the product cannot overflow; 0 gives
    // 0.
    if (len >= (1u << 24)) return kelErrSize;
    *pSize = 4 * len;
    return kelOk;
}

// pBuffer must hold 4 bytes for each byte of capacity in *pDstLen, and pInUse must have 256
// entries, since decode_block reads them all.
KEL_IMPL(KelResult, kelsDecodeBlock_BZ2_16u8u)
(const uint16_t* pSrc, int32_t srcLen, uint8_t* pDst, uint32_t* pDstLen, int32_t index,
 uint32_t dictSize, const uint8_t* pInUse, uint8_t* pBuffer)
{
    if (pSrc == nullptr || pDst == nullptr || pDstLen == nullptr || pInUse == nullptr ||
        pBuffer == nullptr)
        return kelErrNullPointer;
    if (srcLen < 1) return kelErrSize;
    if (*pDstLen >= (1u << 24)) return kelErrSize;
    // The decoded length is not known yet, so the index is held against the capacity, which also
    // rules out a capacity of 0. decode_block tests it again: capacity 100, index 50 and 40
    // decoded bytes pass here but end in kelErrBadArg.
    if (index < 0 || static_cast<uint32_t>(index) >= *pDstLen) return kelErrSize;
    // A size of 0 passes this check, yet decode_block then rejects the first symbol because the
    // dictionary is empty. It also requires dictSize to equal the number of entries marked in
    // pInUse.
    if (dictSize > 256) return kelErrSize;
    // *pDstLen goes in as capacity and comes back as the decoded length only on kelOk. On an error
    // it and pDst are unchanged, though pBuffer may already be partly written.
    return be::decode_block(pSrc, srcLen, pDst, *pDstLen, index, dictSize, pInUse, pBuffer);
}
