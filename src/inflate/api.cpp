// The inflate exports: argument checks, then the table builder or the decoder.
#include "core/api.hpp"

#include "inflate/decode.hpp"
#include "inflate/tables.hpp"

// The pointer-size test makes these asserts pass trivially on 64-bit builds, where wider pointers
// change the offsets.
static_assert(sizeof(void*) != 4 || sizeof(KelInflateState) == 7208,
              "the 32-bit record must keep its binary layout");
static_assert(sizeof(void*) != 4 || offsetof(KelInflateState, resumeStep) == 16);
static_assert(sizeof(void*) != 4 || offsetof(KelInflateState, maxLitLenBits) == 32);
static_assert(sizeof(void*) != 4 || offsetof(KelInflateState, tables) == 40);

KEL_IMPL(KelResult, kelsInflateBuildHuffTable)
(const uint16_t* codeLens, uint32_t litLenCount, uint32_t distCount, KelInflateState* state)
{
    if (codeLens == nullptr || state == nullptr) return kelErrNullPointer;
    if (litLenCount > kel::inflate::kMaxLitLen || distCount > kel::inflate::kMaxDist)
        return kelErrSize;
    // The kind and widths go through a local, so a failed build leaves those fields of the record
    // as they were.
    kel::inflate::BuiltTables built{};
    const KelResult r =
        kel::inflate::build_tables(codeLens, litLenCount, distCount, state->tables, built);
    if (r != kelOk) return r;
    state->tableKind = built.kind;
    // Only kind 2 needs the widths: decode_block turns them into index masks, so 9 bits give 511.
    if (built.kind == 2) {
        state->maxLitLenBits = built.ll_bits;
        state->maxDistBits = built.dist_bits;
    }
    return kelOk;
}

KEL_IMPL(KelResult, kelsInflate_8u)
(const uint8_t** src, uint32_t* srcLen, uint32_t* code, uint32_t* codeBits, uint32_t winIdx,
 uint8_t** dst, uint32_t* dstLen, uint32_t dstIdx, KelInflateMode* mode, KelInflateState* state)
{
    if (src == nullptr || srcLen == nullptr || code == nullptr || codeBits == nullptr ||
        dst == nullptr || dstLen == nullptr || mode == nullptr || state == nullptr)
        return kelErrNullPointer;
    if (*src == nullptr || *dst == nullptr) return kelErrNullPointer;
    // The carried bits must fit the 32-bit code word. An index equal to the window size is
    // accepted.
    if (*codeBits > 32 || winIdx > state->windowSize) return kelErrSize;
    // decode_block takes 0 as the fixed tables, 2 as compact and anything else as two-level, so
    // larger values must stop here.
    if (state->tableKind > 2) return kelErrSrcData;

    kel::inflate::Stream s{*src, *srcLen, *code, *codeBits, *dst, *dstLen, dstIdx, winIdx, *mode};
    // Positions are written back on errors too, whereas the mode changes only on success. Running
    // out of source or room returns kelOk, with the mode telling where to resume.
    const KelResult r = kel::inflate::decode_block(s, *state);
    *src = s.in;
    *srcLen = s.in_len;
    *code = s.code;
    *codeBits = s.code_bits;
    *dst = s.out;
    *dstLen = s.out_len;
    if (r == kelOk) *mode = s.mode;
    return r;
}
