// The exports of the fastest deflate path: argument checks in their fixed order, the rebase, the
// precomputed header, then the engine.
#include "core/api.hpp"

#include "deflate/fastest/fastest.hpp"
#include "deflate/fastest/tables.hpp"

#include <algorithm>
#include <array>

namespace {

using kel::deflate::fastest::Job;

bool window_size_ok(uint32_t w)
{
    return w >= 256 && w <= 32768;
}
bool hash_size_ok(uint32_t h)
{
    return h >= 256 && h <= 65536;
}

// Keeps positions within 32 bits: restarts them from windowSize when the stream would run
// near 2^31, moving every table entry down by the same amount (never below -32768).
void rebase(int32_t* srcPos, uint32_t srcLen, uint32_t windowSize, int32_t* head, uint32_t hashSize)
{
    const uint32_t p = static_cast<uint32_t>(*srcPos);
    if (windowSize + p + srcLen < 0x7FFFFFFFu - srcLen) return;
    // A position at or below the window size would not get smaller, so nothing moves.
    if (int64_t(*srcPos) <= int64_t(windowSize)) return;
    // The subtraction is done in 64 bits because it can leave the 32-bit range: with a window of
    // 256 and the position at 2147483647, -32768 - delta is -2147516159. The second clamp brings
    // it back to -32768 before narrowing.
    const int64_t delta = int64_t(*srcPos) - windowSize;
    *srcPos = static_cast<int32_t>(windowSize);
    for (uint32_t i = 0; i < hashSize; ++i) {
        const int64_t x = std::max<int64_t>(head[i], -32768) - delta;
        head[i] = static_cast<int32_t>(std::max<int64_t>(x, -32768));
    }
}

// Bytes of the source that keep every position within 32 bits.
uint32_t usable_len(int32_t srcPos, uint32_t srcLen)
{
    // At position 2147483000 at most 647 bytes are taken. The rest stays in the caller's *srcLen,
    // so a shortened call is visible there.
    const int64_t most = int64_t(INT32_MAX) - srcPos;
    return most <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(srcLen, most));
}

// The source side of a job: the bytes this call may take, their stream position, the window
// before them, the hash table and whether the stream ends with them (flush 2).
void set_source(Job& job, const uint8_t* src, uint32_t srcLen, int32_t srcPos,
                const uint8_t* window, uint32_t windowSize, int32_t* hashHead, uint32_t hashSize,
                int32_t flush)
{
    job.src = src;
    job.srcLen = usable_len(srcPos, srcLen);
    job.p0 = srcPos;
    job.window = window;
    job.windowSize = static_cast<int32_t>(windowSize);
    job.head = hashHead;
    job.hashMask = hashSize - 1;
    job.flush = flush >= 2;
}

// Moves the caller's source past the bytes the job consumed.
void take_consumed(const Job& job, const uint8_t** src, uint32_t* srcLen, int32_t* srcPos)
{
    *src += job.consumed;
    *srcLen -= job.consumed;
    *srcPos += static_cast<int32_t>(job.consumed);
}

// Caller tables with every length cut to 15 bits (deflate's longest code; longer entries are
// invalid anyway), so that a symbol never takes more than the encoder's accumulator can hold.
struct Tables {
    // Deflate uses literal/length symbols 0 to 285 and distance symbols 0 to 29.
    std::array<KelHuffEntry, 286> lit;
    std::array<KelHuffEntry, 30> dist;
};

void copy_limited(const KelHuffEntry* in, KelHuffEntry* out, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // freq carries the code bits here, so it is masked to the cut length: length 3 keeps the
        // low three bits, and length 0 gives an empty code.
        const uint16_t len = std::min<uint16_t>(in[i].len, 15);
        out[i].len = len;
        out[i].freq = static_cast<uint16_t>(in[i].freq & ((1u << len) - 1));
    }
}

KelResult fastest(const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window,
                  uint32_t windowSize, int32_t* hashHead, uint32_t hashSize, uint16_t* code,
                  uint32_t* codeBits, uint8_t* dst, uint32_t dstLen, uint32_t* dstIdx,
                  const KelHuffEntry* litLenCodes, const KelHuffEntry* distCodes,
                  const uint8_t* header, int32_t headerBits, int32_t flush)
{
    if (src == nullptr || srcLen == nullptr || srcPos == nullptr || window == nullptr ||
        hashHead == nullptr || code == nullptr || codeBits == nullptr || dst == nullptr ||
        dstIdx == nullptr || *src == nullptr)
        return kelErrNullPointer;
    if (!window_size_ok(windowSize) || !hash_size_ok(hashSize)) return kelErrSize;
    if (*dstIdx >= dstLen) return kelErrSize;
    if (litLenCodes == nullptr) {
        if (distCodes != nullptr || header != nullptr) return kelErrNullPointer;
    } else {
        if (distCodes == nullptr) return kelErrNullPointer;
        if (header != nullptr && headerBits < 1) return kelErrSize;
    }
    rebase(srcPos, *srcLen, windowSize, hashHead, hashSize);

    const uint32_t room = dstLen - *dstIdx;
    const uint32_t pending = std::min<uint32_t>(*codeBits, 16);
    Job job{};
    job.acc = pending ? (*code & ((1u << pending) - 1)) : 0;
    job.bits = pending;
    job.dst = dst;
    job.room = room;

    Tables t;
    if (litLenCodes != nullptr) {
        if (*srcPos == 0) {
            if (header == nullptr) return kelErrNullPointer;
            // The header's whole bytes must fit in the room this call has (not merely in the
            // whole buffer, part of which earlier calls may have used).
            const int64_t need = (int64_t(*codeBits) - 3 + headerBits) / 8 + 1;
            if (need > int64_t(room)) return kelErrSize;
            // Its first three bits (final flag, block type) are already in the pending bits.
            for (int32_t i = 3; i < headerBits; ++i) {
                job.acc |= uint64_t((header[i >> 3] >> (i & 7)) & 1u) << job.bits;
                if (++job.bits == 8) {
                    dst[job.written++] = static_cast<uint8_t>(job.acc);
                    job.acc = 0;
                    job.bits = 0;
                }
            }
            while (job.bits >= 8) {
                dst[job.written++] = static_cast<uint8_t>(job.acc);
                job.acc >>= 8;
                job.bits -= 8;
            }
            job.room -= job.written;
        }
        copy_limited(litLenCodes, t.lit.data(), 286);
        copy_limited(distCodes, t.dist.data(), 30);
        job.lit = t.lit.data();
        job.dist = t.dist.data();
        const int64_t e = int64_t(*srcPos) + *srcLen;
        job.literalFirst = e >= 1 && e <= 258;
    } else {
        job.lit = kel::deflate::fastest::kFixed.lit.data();
        job.dist = kel::deflate::fastest::kFixed.dist.data();
    }

    set_source(job, *src, *srcLen, *srcPos, window, windowSize, hashHead, hashSize, flush);
    const KelResult r = kel::deflate::fastest::encode(job);
    if (r != kelOk) return r;

    take_consumed(job, src, srcLen, srcPos);
    *dstIdx += job.written;
    *code = static_cast<uint16_t>(job.acc);
    *codeBits = job.bits;
    return kelOk;
}

} // namespace

KEL_IMPL(KelResult, kelsDeflateLZ77Fastest_8u)
(const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window, uint32_t windowSize,
 int32_t* hashHead, uint32_t hashSize, uint16_t* code, uint32_t* codeBits, uint8_t* dst,
 uint32_t dstLen, uint32_t* dstIdx, const KelHuffEntry* litLenCodes, const KelHuffEntry* distCodes,
 int32_t flush)
{
    // Without a header, a call that brings its own tables is refused at position 0 with
    // kelErrNullPointer.
    return fastest(src, srcLen, srcPos, window, windowSize, hashHead, hashSize, code, codeBits, dst,
                   dstLen, dstIdx, litLenCodes, distCodes, nullptr, 0, flush);
}

KEL_IMPL(KelResult, kelsDeflateLZ77FastestPrecompHeader_8u)
(const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window, uint32_t windowSize,
 int32_t* hashHead, uint32_t hashSize, uint16_t* code, uint32_t* codeBits, uint8_t* dst,
 uint32_t dstLen, uint32_t* dstIdx, const KelHuffEntry* litLenCodes, const KelHuffEntry* distCodes,
 const uint8_t* header, int32_t headerBits, int32_t flush)
{
    return fastest(src, srcLen, srcPos, window, windowSize, hashHead, hashSize, code, codeBits, dst,
                   dstLen, dstIdx, litLenCodes, distCodes, header, headerBits, flush);
}

KEL_IMPL(KelResult, kelsDeflateLZ77FastestGetStat_8u)
(const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window, uint32_t windowSize,
 int32_t* hashHead, uint32_t hashSize, uint32_t* litLenFreq, uint32_t* distFreq, int32_t flush)
{
    if (src == nullptr || srcLen == nullptr || srcPos == nullptr || window == nullptr ||
        hashHead == nullptr || *src == nullptr || litLenFreq == nullptr || distFreq == nullptr)
        return kelErrNullPointer;
    if (!window_size_ok(windowSize) || !hash_size_ok(hashSize)) return kelErrSize;
    Job job{};
    set_source(job, *src, *srcLen, *srcPos, window, windowSize, hashHead, hashSize, flush);
    job.litFreq = litLenFreq;
    job.distFreq = distFreq;
    kel::deflate::fastest::count(job);
    take_consumed(job, src, srcLen, srcPos);
    return kelOk;
}

KEL_IMPL(KelResult, kelsDeflateLZ77FastestGenHuffTable_8u)
(const uint32_t* litLenFreq, const uint32_t* distFreq, KelHuffEntry* litLenCodes,
 KelHuffEntry* distCodes)
{
    if (litLenFreq == nullptr || distFreq == nullptr || litLenCodes == nullptr ||
        distCodes == nullptr)
        return kelErrNullPointer;
    return kel::deflate::fastest::gen_tables(litLenFreq, distFreq, litLenCodes, distCodes);
}

KEL_IMPL(KelResult, kelsDeflateLZ77FastestGenHeader_8u)
(const KelHuffEntry* litLenCodes, const KelHuffEntry* distCodes, uint8_t* header,
 uint32_t* headerBytes, uint32_t* headerBits)
{
    if (litLenCodes == nullptr || distCodes == nullptr || header == nullptr ||
        headerBytes == nullptr || headerBits == nullptr)
        return kelErrNullPointer;
    return kel::deflate::fastest::gen_header(litLenCodes, distCodes, header, headerBytes,
                                             headerBits);
}
