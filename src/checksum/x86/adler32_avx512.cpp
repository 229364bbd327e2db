// Adler-32 on 64-byte vectors (AVX-512 BW; with VNNI the byte dot products take one instruction).
//
// Over a run of L bytes b_0..b_{L-1}, s1 grows by the byte sum and s2 by L * s1 plus the sum of
// (L - i) * b_i. The input is taken in 64-byte chunks at 64-byte aligned addresses: the first
// chunk is loaded from the aligned address below the start and the last one from 64 bytes
// before the end, both with a mask that clears the bytes outside the input (a masked load does
// not touch them). Zero bytes in front of a chunk's bytes add nothing to either sum, so every
// chunk weighs its byte j with 64 - j and what comes before it with 64 per chunk (the last one
// with the number of its bytes):
//   - a sum lane (one 64-bit lane per 8 bytes, sums of absolute differences against zero)
//     collects the bytes of the block so far,
//   - a prefix lane adds the sum lane before each chunk (64 times the prefix lane is the part
//     of s2 that the chunks' predecessors give),
//   - weighted lanes add the dot products of the chunks with the weights 64..1.
// The main loop takes four chunks per step (the prefix lane then gains 4 * sums + 3 * d0 +
// 2 * d1 + d2), with four weighted lanes so that no dot product waits on the one before it.
// The lanes are summed in 64 bits and reduced once per block of up to 64 KiB, far below where a
// lane could overflow (a 32-bit weighted lane gains at most 4 * 255 * 64 per chunk); the
// remainders are taken of 32-bit values where the block is short enough for them.
//
// Inputs up to 512 bytes skip the blocks and the aligned loads: their first 1..64 bytes are one
// masked load, the rest whole chunks where they lie. A caller that checksums short pieces one
// after the other waits on each call's few steps from its bytes and incoming value to its
// result, so those are kept few (32-bit remainders, no loop over blocks).
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include <immintrin.h>

#define KELDC_ADLER512_TARGET [[gnu::target("avx512f,avx512bw,avx512vl")]]

namespace kel::checksum {
namespace {

constexpr uint32_t kMod = 65521;
constexpr size_t kChunk = 64;
constexpr size_t kBlockChunks = 1024; // 64 KiB
constexpr size_t kMaxRun32 = 5552;

// acc + the dot products of the unsigned bytes of d with the signed bytes of w, per 32-bit lane.
template <bool Vnni> KELDC_ADLER512_TARGET inline __m512i dot(__m512i acc, __m512i d, __m512i w)
{
    if constexpr (Vnni) {
        // VPDPBUSD, written out so that the function needs no VNNI target of its own (the
        // caller checks the processor has it).
        asm("vpdpbusd %[w], %[d], %[acc]" : [acc] "+v"(acc) : [d] "v"(d), [w] "v"(w));
        return acc;
    } else {
        return _mm512_add_epi32(
            acc, _mm512_madd_epi16(_mm512_maddubs_epi16(d, w), _mm512_set1_epi16(1)));
    }
}

// The 64 bytes that end at `end`, as an address (it may lie before the input: the masked loads
// from it read only the input's bytes).
inline const void* chunk_ending_at(const uint8_t* end)
{
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(end) - kChunk);
}

// Each pair of 32-bit lanes added into its 64-bit lane.
KELDC_ADLER512_TARGET inline __m512i widen_u32_pairs(__m512i v)
{
    return _mm512_add_epi64(_mm512_maskz_mov_epi32(0x5555, v),
                            _mm512_maskz_srli_epi64(0xFF, v, 32));
}

// The sum of the 64-bit lanes.
KELDC_ADLER512_TARGET inline uint64_t sum_u64(__m512i v)
{
    const __m256i x = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                       _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
    __m128i y = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    y = _mm_add_epi64(y, _mm_unpackhi_epi64(y, y));
    uint64_t r; // a store rather than a move to a register: 32-bit builds have no 64-bit one
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&r), y);
    return r;
}

// The weights 64..1 of a chunk's bytes 0..63.
KELDC_ADLER512_TARGET inline __m512i chunk_weights()
{
    return _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                           39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
                           57, 58, 59, 60, 61, 62, 63, 64);
}

// The first 1..64 bytes of a short input, r of them, loaded with a mask from the 64 bytes that
// end at their end, where byte i weighs r - i against the weights 64..1. When those 64 bytes
// reach into the page before the input (which may not be mapped: a masked load that crosses into
// it is correct but very slow), they are loaded from their start instead, where each of them
// weighs 64 - r more; `excess` is then set to 64 - r.
KELDC_ADLER512_TARGET inline __m512i first_piece(const uint8_t* p, size_t r, uint32_t& excess)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t back = start + r - kChunk;
    if ((back >> 12) == (start >> 12)) [[likely]] {
        excess = 0;
        return _mm512_maskz_loadu_epi8(~uint64_t(0) << (kChunk - r),
                                       reinterpret_cast<const void*>(back));
    }
    excess = static_cast<uint32_t>(kChunk - r);
    return _mm512_maskz_loadu_epi8(~uint64_t(0) >> (kChunk - r), p);
}

// 1..64 bytes: one piece.
template <bool Vnni>
KELDC_ADLER512_TARGET uint32_t adler_piece(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    // Unreduced halves stay below 2^32 here: s2 gains at most 64 * 65535 + 255 * 64 * 65 / 2, and
    // s1 ends below 65535 + 64 * 255, less than twice the modulus.
    uint32_t s1 = adler & 0xFFFFu;
    uint32_t s2 = adler >> 16;
    uint32_t excess;
    const __m512i d = first_piece(p, n, excess);
    const __m512i weighted = dot<Vnni>(_mm512_setzero_si512(), d, chunk_weights());
    const uint32_t sum = static_cast<uint32_t>(sum_u64(_mm512_sad_epu8(d, _mm512_setzero_si512())));
    s2 += static_cast<uint32_t>(n) * s1 + static_cast<uint32_t>(sum_u64(widen_u32_pairs(weighted)));
    if (excess != 0) [[unlikely]]
        s2 -= excess * sum;
    s1 += sum;
    if (s1 >= kMod) s1 -= kMod;
    return s1 | ((s2 % kMod) << 16);
}

// 65..kShortMax bytes in one pass, without the blocks and the aligned loads of the long kernel:
// the first 1..64 bytes as one piece, then whole chunks loaded where they lie.
constexpr size_t kShortMax = 8 * kChunk;

// Whole chunk k (1 = the last) before `end` of a short input: its bytes weigh 64 * (k - 1) more
// than their weights in the chunk.
template <bool Vnni>
KELDC_ADLER512_TARGET inline void chunk_from_end(const uint8_t* end, int k, __m512i w,
                                                 __m512i& sums, __m512i& prefix, __m512i& wsum)
{
    __m512i c = _mm512_loadu_si512(end - k * static_cast<ptrdiff_t>(kChunk));
    asm("" : "+v"(c)); // one load for both uses
    const __m512i h = _mm512_sad_epu8(c, _mm512_setzero_si512());
    sums = _mm512_add_epi64(sums, h);
    if (k > 1)
        prefix =
            _mm512_add_epi64(prefix, _mm512_maskz_mul_epu32(0xFF, h, _mm512_set1_epi64(k - 1)));
    wsum = dot<Vnni>(wsum, c, w);
}

template <bool Vnni>
KELDC_ADLER512_TARGET uint32_t adler_short(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    // From unreduced halves s2 gains at most 512 * 65535 + 255 * 512 * 513 / 2 and s1 at most
    // 512 * 255: both stay below 2^32.
    uint32_t s1 = adler & 0xFFFFu;
    uint32_t s2 = adler >> 16;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i w = chunk_weights();
    const size_t full = (n - 1) / kChunk;
    const size_t r = n - full * kChunk;
    uint32_t excess;
    const __m512i d = first_piece(p, r, excess);
    __m512i sums = _mm512_sad_epu8(d, zero);
    __m512i prefix =
        _mm512_maskz_mul_epu32(0xFF, sums, _mm512_set1_epi64(static_cast<long long>(full)));
    __m512i wsum = dot<Vnni>(zero, d, w);
    const uint32_t first_sum = excess != 0 ? static_cast<uint32_t>(sum_u64(sums)) : 0;
    // The whole chunks, each with its own multiple of 64 (the piece's bytes weigh 64 * full
    // more), so that the prefix lane needs no chain through all of them; two weighted lanes
    // halve the chain of dot products.
    const uint8_t* const end = p + n;
    __m512i wsum2 = zero;
    switch (full) {
    case 7:
        chunk_from_end<Vnni>(end, 7, w, sums, prefix, wsum);
        [[fallthrough]];
    case 6:
        chunk_from_end<Vnni>(end, 6, w, sums, prefix, wsum2);
        [[fallthrough]];
    case 5:
        chunk_from_end<Vnni>(end, 5, w, sums, prefix, wsum);
        [[fallthrough]];
    case 4:
        chunk_from_end<Vnni>(end, 4, w, sums, prefix, wsum2);
        [[fallthrough]];
    case 3:
        chunk_from_end<Vnni>(end, 3, w, sums, prefix, wsum);
        [[fallthrough]];
    case 2:
        chunk_from_end<Vnni>(end, 2, w, sums, prefix, wsum2);
        [[fallthrough]];
    case 1:
        chunk_from_end<Vnni>(end, 1, w, sums, prefix, wsum);
        break;
    default:
        break;
    }
    wsum = _mm512_add_epi32(wsum, wsum2);
    const __m512i wide =
        _mm512_add_epi64(_mm512_maskz_slli_epi64(0xFF, prefix, 6), widen_u32_pairs(wsum));
    s2 += static_cast<uint32_t>(n) * s1 + static_cast<uint32_t>(sum_u64(wide)) - excess * first_sum;
    s1 = (s1 + static_cast<uint32_t>(sum_u64(sums))) % kMod;
    return s1 | ((s2 % kMod) << 16);
}

// One chunk on its own.
template <bool Vnni>
KELDC_ADLER512_TARGET inline void one(__m512i& sums, __m512i& prefix, __m512i& wsum, __m512i w,
                                      __m512i d)
{
    prefix = _mm512_add_epi64(prefix, sums);
    sums = _mm512_add_epi64(sums, _mm512_sad_epu8(d, _mm512_setzero_si512()));
    wsum = dot<Vnni>(wsum, d, w);
}

template <bool Vnni>
KELDC_ADLER512_TARGET uint32_t adler_kernel(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    // n > 64 here. The incoming halves are reduced with the first block's sums.
    uint64_t s1 = adler & 0xFFFFu;
    uint64_t s2 = adler >> 16;
    const __m512i w = chunk_weights();
    const __m512i zero = _mm512_setzero_si512();

    const uint8_t* const end = p + n;
    const size_t head = reinterpret_cast<uintptr_t>(p) & (kChunk - 1);
    const uint8_t* q = p - head; // aligned; the first chunk starts here
    // Whole chunks after the first one, then the last partial chunk's bytes (0..63).
    const size_t after = static_cast<size_t>(end - q) - kChunk;
    size_t whole = after / kChunk;
    const size_t tail = after % kChunk;
    bool first = true;

    while (true) {
        const size_t chunks = whole < kBlockChunks ? whole : kBlockChunks;
        whole -= chunks;
        const bool last = whole == 0;
        __m512i sums = zero, prefix = zero;
        __m512i w0 = zero, w1 = zero, w2 = zero, w3 = zero;
        size_t bytes = 0;
        if (first) {
            one<Vnni>(sums, prefix, w0, w, _mm512_maskz_loadu_epi8(~uint64_t(0) << head, q));
            q += kChunk;
            bytes += kChunk - head;
            first = false;
        }
        const uint8_t* const stop = q + chunks * kChunk;
        for (; stop - q >= static_cast<ptrdiff_t>(4 * kChunk); q += 4 * kChunk) {
            __m512i d0 = _mm512_load_si512(q);
            __m512i d1 = _mm512_load_si512(q + kChunk);
            __m512i d2 = _mm512_load_si512(q + 2 * kChunk);
            __m512i d3 = _mm512_load_si512(q + 3 * kChunk);
            // Keeps each chunk in a register for both of its uses (GCC would load it again).
            asm("" : "+v"(d0), "+v"(d1), "+v"(d2), "+v"(d3));
            const __m512i h0 = _mm512_sad_epu8(d0, zero);
            const __m512i h1 = _mm512_sad_epu8(d1, zero);
            const __m512i h2 = _mm512_sad_epu8(d2, zero);
            const __m512i h3 = _mm512_sad_epu8(d3, zero);
            // prefix += 4 * sums + 3 * h0 + 2 * h1 + h2
            const __m512i h01 = _mm512_add_epi64(h0, h1);
            const __m512i h012 = _mm512_add_epi64(h01, h2);
            prefix = _mm512_add_epi64(
                prefix, _mm512_add_epi64(_mm512_maskz_slli_epi64(0xFF, sums, 2),
                                         _mm512_add_epi64(_mm512_add_epi64(h0, h01), h012)));
            sums = _mm512_add_epi64(sums, _mm512_add_epi64(h012, h3));
            w0 = dot<Vnni>(w0, d0, w);
            w1 = dot<Vnni>(w1, d1, w);
            w2 = dot<Vnni>(w2, d2, w);
            w3 = dot<Vnni>(w3, d3, w);
        }
        for (; q != stop; q += kChunk)
            one<Vnni>(sums, prefix, w0, w, _mm512_load_si512(q));
        bytes += chunks * kChunk;
        // s2 gains 64 per chunk for every byte of the chunks before it, the weights inside the
        // chunks, and for the last partial chunk `tail` (not 64) for every byte before it. All of
        // it is added up in 64-bit lanes and summed across them once.
        __m512i wide = _mm512_maskz_slli_epi64(0xFF, prefix, 6);
        if (last && tail > 0) {
            // The last `tail` bytes end a chunk loaded from 64 bytes before the end.
            const __m512i d =
                _mm512_maskz_loadu_epi8(~uint64_t(0) << (kChunk - tail), chunk_ending_at(end));
            wide = _mm512_add_epi64(
                wide, _mm512_maskz_mul_epu32(0xFF, sums,
                                             _mm512_set1_epi64(static_cast<long long>(tail))));
            sums = _mm512_add_epi64(sums, _mm512_sad_epu8(d, zero));
            w0 = dot<Vnni>(w0, d, w);
            bytes += tail;
        }
        wide = _mm512_add_epi64(wide, widen_u32_pairs(_mm512_add_epi32(_mm512_add_epi32(w0, w1),
                                                                       _mm512_add_epi32(w2, w3))));
        s2 += s1 * bytes + sum_u64(wide);
        // Remainders of 32-bit values take fewer steps: s1 stays below 65535 + 65600 * 255, and
        // s2 below 2^32 over a block of up to 5552 bytes (the most for which s2 + L * s1 +
        // 255 * L * (L + 1) / 2 fits from halves up to 65535).
        s1 = static_cast<uint32_t>(s1 + sum_u64(sums)) % kMod;
        s2 = bytes <= kMaxRun32 ? static_cast<uint32_t>(s2) % kMod : s2 % kMod;
        if (last) break;
    }
    return static_cast<uint32_t>(s1) | (static_cast<uint32_t>(s2) << 16);
}

} // namespace

uint32_t adler32_avx512(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    if (n == 0) return adler32_portable(adler, p, n);
    if (n <= kChunk) return adler_piece<false>(adler, p, n);
    if (n <= kShortMax) return adler_short<false>(adler, p, n);
    return adler_kernel<false>(adler, p, n);
}

uint32_t adler32_avx512_vnni(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    if (n == 0) return adler32_portable(adler, p, n);
    if (n <= kChunk) return adler_piece<true>(adler, p, n);
    if (n <= kShortMax) return adler_short<true>(adler, p, n);
    return adler_kernel<true>(adler, p, n);
}

} // namespace kel::checksum

#endif
