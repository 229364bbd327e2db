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
// lane could overflow (a 32-bit weighted lane gains at most 4 * 255 * 64 per chunk).
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include <immintrin.h>

#define KELDC_ADLER512_TARGET [[gnu::target("avx512f,avx512bw,avx512vl")]]

namespace kel::checksum {
namespace {

constexpr uint32_t kMod = 65521;
constexpr size_t kChunk = 64;
constexpr size_t kBlockChunks = 1024; // 64 KiB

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

KELDC_ADLER512_TARGET inline uint64_t sum_u64(__m512i v)
{
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, v);
    uint64_t s = 0;
    for (uint64_t x : lanes)
        s += x;
    return s;
}

KELDC_ADLER512_TARGET inline uint64_t sum_u32(__m512i v)
{
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, v);
    uint64_t s = 0;
    for (uint32_t x : lanes)
        s += x;
    return s;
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
    // n >= 64 here. Halves below 2^16 need at most one subtraction of the modulus.
    uint64_t s1 = adler & 0xFFFFu;
    uint64_t s2 = adler >> 16;
    if (s1 >= kMod) s1 -= kMod;
    if (s2 >= kMod) s2 -= kMod;
    const __m512i w = _mm512_set_epi8(
        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
        26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
        49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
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
            const __m512i d0 = _mm512_load_si512(q);
            const __m512i d1 = _mm512_load_si512(q + kChunk);
            const __m512i d2 = _mm512_load_si512(q + 2 * kChunk);
            const __m512i d3 = _mm512_load_si512(q + 3 * kChunk);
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
        uint64_t before_last = 0;
        if (last && tail > 0) {
            // The last `tail` bytes end a chunk loaded from 64 bytes before the end; what came
            // before them weighs `tail` more, not a chunk's 64.
            const __m512i d =
                _mm512_maskz_loadu_epi8(~uint64_t(0) << (kChunk - tail), end - kChunk);
            before_last = tail * sum_u64(sums);
            sums = _mm512_add_epi64(sums, _mm512_sad_epu8(d, zero));
            w0 = dot<Vnni>(w0, d, w);
            bytes += tail;
        }
        const __m512i weighted =
            _mm512_add_epi32(_mm512_add_epi32(w0, w1), _mm512_add_epi32(w2, w3));
        s2 += s1 * bytes + 64 * sum_u64(prefix) + before_last + sum_u32(weighted);
        s1 = (s1 + sum_u64(sums)) % kMod;
        s2 %= kMod;
        if (last) break;
    }
    return static_cast<uint32_t>(s1) | (static_cast<uint32_t>(s2) << 16);
}

// Below these lengths the 32-byte kernel is as fast: the 64-byte kernel's setup and final sums
// cost as much as its wider steps save.
constexpr size_t kMin = 2048;
constexpr size_t kMinVnni = 768;

} // namespace

uint32_t adler32_avx512(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    if (n < kMin) return adler32_avx2(adler, p, n);
    return adler_kernel<false>(adler, p, n);
}

uint32_t adler32_avx512_vnni(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    if (n < kMinVnni) return adler32_avx2(adler, p, n);
    return adler_kernel<true>(adler, p, n);
}

} // namespace kel::checksum

#endif
