// The deflate encoder stages' exports: argument checks in the fixed order, then the engines.
#include "core/api.hpp"

#include "core/vector.hpp"
#include "deflate/huff.hpp"
#include "deflate/lz77.hpp"

#include <algorithm>

namespace kel::deflate {
namespace {

// Indexed directly by level, in three groups of ten. The last digit of the level picks the path:
// rows ending in 0 to 4 go to the fast one, the rest to the slow one. The all-zero rows (0, 10 and
// 20) pass the fast path's checks because a maxChain of 0 waives the minimum of 4 on the other
// fields.
constexpr KelLZ77Params kLevels[30] = {
    {0, 0, 0, 0},    {4, 8, 8, 8},      {4, 16, 16, 9},    {4, 16, 16, 12},     {48, 32, 32, 16},
    {32, 8, 32, 16}, {128, 8, 256, 16}, {144, 8, 256, 16}, {192, 32, 258, 128}, {256, 32, 258, 258},
    {0, 0, 0, 0},    {3, 7, 8, 258},    {3, 8, 16, 258},   {5, 8, 16, 258},     {16, 32, 32, 258},
    {24, 6, 32, 16}, {120, 7, 256, 16}, {140, 7, 256, 16}, {192, 32, 258, 128}, {512, 32, 258, 258},
    {0, 0, 0, 0},    {4, 8, 8, 258},    {4, 16, 16, 258},  {4, 16, 16, 258},    {16, 32, 32, 258},
    {32, 8, 32, 16}, {128, 8, 256, 16}, {144, 8, 256, 16}, {192, 32, 258, 128}, {512, 32, 258, 258},
};

bool window_size_ok(uint32_t w)
{
    // Both ends are allowed; 32768 is also deflate's longest distance.
    return w >= 256 && w <= 32768;
}
bool hash_size_ok(uint32_t h)
{
    return h >= 256 && h <= 65536;
}

// Moves one table entry down by delta with a floor of -32768. Since the stream position drops by
// the same delta, distances to recent entries are kept: with delta 1000, 5000 becomes 4000, while
// -32768 stays where it is.
int32_t rebased(int32_t x, int32_t delta)
{
    return std::max(std::max(x, -32768) - delta, -32768);
}

// Keeps positions within 32 bits: once the stream position plus the window and twice the source
// length would pass 2^31 - 1, positions restart from the window size and the tables follow.
void rebase(int32_t* srcPos, uint32_t srcLen, uint32_t windowSize, int32_t* head, uint32_t hashSize,
            int32_t* prev, bool withPrev)
{
    const int32_t pos = *srcPos;
    // With a window of 32768 and a source of 65536 bytes, the restart happens from position
    // 2147319807 on.
    const uint32_t lhs = windowSize + static_cast<uint32_t>(pos) + srcLen;
    const uint32_t rhs = 0x7FFFFFFFu - srcLen;
    // At or below the window size there is nothing to subtract, so the position and tables are
    // left alone.
    if (lhs < rhs || pos <= static_cast<int32_t>(windowSize)) return;
    const int32_t delta = pos - static_cast<int32_t>(windowSize);
    *srcPos = static_cast<int32_t>(windowSize);
    for (uint32_t k = 0; k < hashSize; ++k)
        head[k] = rebased(head[k], delta);
    // prev has one entry per window position, hence windowSize rather than hashSize. It is skipped
    // when the caller's settings don't use chains.
    if (withPrev)
        for (uint32_t k = 0; k < windowSize; ++k)
            prev[k] = rebased(prev[k], delta);
}

enum class Path { kFast, kSlow };

// Shared body of the three LZ77 exports. It checks the arguments, rebases the tables, runs the
// chosen engine on a job, then moves the caller's source pointer, length, position and pair space
// on by what the engine reports.
KelResult run_lz77(Path path, const uint8_t** src, uint32_t* srcLen, int32_t* srcPos,
                   const uint8_t* window, uint32_t windowSize, int32_t* hashHead, int32_t* hashPrev,
                   uint32_t hashSize, KelHuffEntry* litLenStats, KelHuffEntry* distStats,
                   uint8_t* pairLitLen, uint16_t* pairDist, int32_t* pairSpace,
                   const KelLZ77Params* params, int32_t flush)
{
    if (src == nullptr || srcLen == nullptr || srcPos == nullptr || window == nullptr ||
        hashHead == nullptr || hashPrev == nullptr || litLenStats == nullptr ||
        distStats == nullptr || pairLitLen == nullptr || pairDist == nullptr ||
        pairSpace == nullptr)
        return kelErrNullPointer;
    // *src can be read only now that src itself is known to be non-null.
    if (*src == nullptr || params == nullptr) return kelErrNullPointer;
    if (!window_size_ok(windowSize) || !hash_size_ok(hashSize)) return kelErrSize;
    const KelLZ77Params q = *params;
    // The fast path accepts a maxChain of 0 and then ignores the other three limits; the slow path
    // needs at least 1 and checks them all.
    if (path == Path::kFast) {
        if (q.maxChain < 0) return kelErrBadMode;
        if (q.maxChain != 0 && (q.goodLength < 4 || q.niceLength < 4 || q.lazyLimit < 4))
            return kelErrBadMode;
    } else if (q.maxChain < 1 || q.goodLength < 4 || q.niceLength < 4 || q.lazyLimit < 4) {
        return kelErrBadMode;
    }

    // This runs after the last check, so a refused call leaves the tables and position unchanged.
    // It must come before job.p0 is read, because it may replace *srcPos.
    rebase(srcPos, *srcLen, windowSize, hashHead, hashSize, hashPrev,
           path == Path::kSlow || q.maxChain >= 1);

    // The counters must start at zero: the write-back below uses them even when no engine runs.
    Lz77Job job{};
    job.src = *src;
    job.srcLen = *srcLen;
    job.p0 = *srcPos;
    job.window = window;
    job.windowSize = windowSize;
    job.head = hashHead;
    job.prev = hashPrev;
    job.hashSize = hashSize;
    job.litStats = litLenStats;
    job.distStats = distStats;
    job.pairLitLen = pairLitLen;
    job.pairDist = pairDist;
    // A negative space becomes 0 instead of turning into a huge unsigned count.
    job.space = *pairSpace > 0 ? static_cast<uint32_t>(*pairSpace) : 0;
    job.params = q;
    job.flush = flush >= 2;
    // With no pair space or no input the call still succeeds and consumes nothing, although the
    // rebase above may have moved the position.
    if (job.space != 0 && job.srcLen != 0) {
        if (path == Path::kFast)
            lz77_fast(job);
        else
            lz77_slow(job);
    }
    *src += job.consumed;
    *srcLen -= job.consumed;
    *srcPos = job.p0 + static_cast<int32_t>(job.consumed);
    *pairSpace -= static_cast<int32_t>(job.pairs);
    return kelOk;
}

// Rolling hash of the single-probe mode over positions pos0 + i, i = 0..len - minLen.
void insert_rolling(const uint8_t* bytes, uint32_t count, int32_t pos0, int32_t* head,
                    uint32_t hashSize)
{
    const uint32_t mask = hashSize - 1;
    // The seed holds the first two bytes, so each round adds the third byte of its string. Bytes
    // 1, 2, 3 give the seed 34, then (34 << 5) ^ 3 = 1091 in a table of 32768. The caller must
    // provide count + 2 readable bytes.
    uint32_t h = (static_cast<uint32_t>(bytes[0]) << 5) ^ bytes[1];
    for (uint32_t i = 0; i < count; ++i) {
        h = ((h << 5) ^ bytes[i + 2]) & mask;
        // A repeated hash overwrites the older entry, so head keeps the latest position. Masking
        // with hashSize - 1 keeps the index inside the table.
        head[h] = pos0 + static_cast<int32_t>(i);
    }
}

} // namespace
} // namespace kel::deflate

using kel::deflate::Path;

KEL_IMPL(KelResult, kelsDeflateLZ77_8u)
(const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window, uint32_t windowSize,
 int32_t* hashHead, int32_t* hashPrev, uint32_t hashSize, KelHuffEntry* litLenStats,
 KelHuffEntry* distStats, uint8_t* pairLitLen, uint16_t* pairDist, int32_t* pairSpace,
 int32_t level, int32_t flush)
{
    // The unsigned cast turns negative levels into large values, so one comparison refuses both
    // ends before kLevels is indexed. This comes ahead of the pointer checks.
    if (static_cast<uint32_t>(level) > 29) return kelErrSize;
    const KelLZ77Params row = kel::deflate::kLevels[level];
    // Level 14 takes the fast path and level 25 the slow one.
    const Path path = level % 10 < 5 ? Path::kFast : Path::kSlow;
    return kel::deflate::run_lz77(path, src, srcLen, srcPos, window, windowSize, hashHead, hashPrev,
                                  hashSize, litLenStats, distStats, pairLitLen, pairDist, pairSpace,
                                  &row, flush);
}

KEL_IMPL(KelResult, kelsDeflateLZ77Fast_8u)
(const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window, uint32_t windowSize,
 int32_t* hashHead, int32_t* hashPrev, uint32_t hashSize, KelHuffEntry* litLenStats,
 KelHuffEntry* distStats, uint8_t* pairLitLen, uint16_t* pairDist, int32_t* pairSpace,
 const KelLZ77Params* params, int32_t flush)
{
    return kel::deflate::run_lz77(Path::kFast, src, srcLen, srcPos, window, windowSize, hashHead,
                                  hashPrev, hashSize, litLenStats, distStats, pairLitLen, pairDist,
                                  pairSpace, params, flush);
}

KEL_IMPL(KelResult, kelsDeflateLZ77Slow_8u)
(const uint8_t** src, uint32_t* srcLen, int32_t* srcPos, const uint8_t* window, uint32_t windowSize,
 int32_t* hashHead, int32_t* hashPrev, uint32_t hashSize, KelHuffEntry* litLenStats,
 KelHuffEntry* distStats, uint8_t* pairLitLen, uint16_t* pairDist, int32_t* pairSpace,
 const KelLZ77Params* params, int32_t flush)
{
    return kel::deflate::run_lz77(Path::kSlow, src, srcLen, srcPos, window, windowSize, hashHead,
                                  hashPrev, hashSize, litLenStats, distStats, pairLitLen, pairDist,
                                  pairSpace, params, flush);
}

KEL_IMPL(KelResult, kelsDeflateHuff_8u)
(const uint8_t* pairLitLen, const uint16_t* pairDist, uint32_t pairCount, uint16_t* code,
 uint32_t* codeBits, const KelHuffEntry* litLenCodes, const KelHuffEntry* distCodes, uint8_t* dst,
 uint32_t* dstIdx)
{
    if (pairLitLen == nullptr || pairDist == nullptr || code == nullptr || codeBits == nullptr ||
        litLenCodes == nullptr || distCodes == nullptr || dst == nullptr || dstIdx == nullptr)
        return kelErrNullPointer;
    // Deflate has no code for a distance above 32768, and the distance symbol table would be
    // indexed past its end: such input is refused before anything is written.
    if (!kel::deflate::distances_codable(pairDist, pairCount)) return kelErrBadArg;
    // The sink resumes with the bits an earlier call left in *code and appends from dst[*dstIdx].
    // No capacity is passed in, so the caller must make dst large enough.
    kel::deflate::BitSink sink{*code, *codeBits, dst, *dstIdx};
    if (pairCount >= kel::deflate::kBulkPairs)
        kel::deflate::huff_encode_bulk(pairLitLen, pairDist, pairCount, litLenCodes, distCodes,
                                       sink);
    else
        kel::deflate::huff_encode_small(pairLitLen, pairDist, pairCount, litLenCodes, distCodes,
                                        sink);
    // Whole bytes go out low bits first, leaving at most 7 bits, which fit the 16-bit *code. For
    // example, 19 pending bits write two bytes and leave 3.
    while (sink.bits >= 8) {
        dst[sink.idx++] = static_cast<uint8_t>(sink.acc);
        sink.acc >>= 8;
        sink.bits -= 8;
    }
    *code = static_cast<uint16_t>(sink.acc);
    *codeBits = sink.bits;
    *dstIdx = sink.idx;
    return kelOk;
}

KEL_IMPL(KelResult, kelsDeflateDictionarySet_8u)
(const uint8_t* dict, uint32_t dictLen, int32_t* hashHead, uint32_t hashSize, int32_t* hashPrev,
 uint8_t* window, uint32_t windowSize, int32_t hashKind)
{
    if (dict == nullptr || hashHead == nullptr || hashPrev == nullptr || window == nullptr)
        return kelErrNullPointer;
    if (!kel::deflate::window_size_ok(windowSize) || !kel::deflate::hash_size_ok(hashSize))
        return kelErrSize;
    const uint32_t minLen = hashKind == 0 ? 3 : 4;
    // A dictionary shorter than one hashed string is accepted, but neither the window nor the
    // tables change.
    if (dictLen < minLen) return kelOk;
    const uint32_t n = std::min(dictLen, windowSize);
    // Only the tail is kept, since matches cannot reach further back than the window. A 40000-byte
    // dictionary with a 32768-byte window is copied from offset 7232.
    kel::core::ownCopyBytes(dict + (dictLen - n), window, n);
    // Shorter data is in the window but gets no hash entries; the subtraction below also relies on
    // this check.
    if (n < 258) return kelOk;
    const uint32_t count = n - 257; // positions 0..n - 258
    // The chain call takes a byte length: count strings of 4 bytes span count + 3 bytes. The
    // rolling call takes the number of positions.
    if (hashKind > 0)
        kel::deflate::insert_chain(window, count + 3, 0, hashHead, hashSize, hashPrev, windowSize);
    else
        kel::deflate::insert_rolling(window, count, 0, hashHead, hashSize);
    return kelOk;
}

KEL_IMPL(KelResult, kelsDeflateUpdateHash_8u)
(const uint8_t* src, uint32_t srcPos, uint32_t srcLen, int32_t* hashHead, uint32_t hashSize,
 int32_t* hashPrev, uint32_t windowSize, int32_t hashKind)
{
    if (src == nullptr || hashHead == nullptr || hashPrev == nullptr) return kelErrNullPointer;
    if (!kel::deflate::window_size_ok(windowSize) || !kel::deflate::hash_size_ok(hashSize))
        return kelErrSize;
    const int32_t pos0 = static_cast<int32_t>(srcPos);
    if (hashKind == 0) {
        // Each position needs 3 bytes, so 5 bytes give 3 positions. The check also stops srcLen -
        // 2 from wrapping for lengths 0 and 1.
        if (srcLen >= 3) kel::deflate::insert_rolling(src, srcLen - 2, pos0, hashHead, hashSize);
    } else {
        kel::deflate::insert_chain(src, srcLen, pos0, hashHead, hashSize, hashPrev, windowSize);
    }
    return kelOk;
}
