// Adler-32 on 32-byte vectors.
//
// Over a run of L bytes b_0..b_{L-1}, s1 grows by the byte sum and s2 by L * s1 plus the sum of
// (L - i) * b_i. The main loop takes 128-byte steps of four vectors d0..d3. s1 grows by the byte
// sums of the vectors (sums of absolute differences against zero, one 64-bit lane per 8 bytes),
// and a prefix lane adds the s1 before each step, which gives s2 the 128 * s1 term of every step.
// Inside a step byte i weighs 128 - i = 64 * [i < 64] + 32 + (32 - i mod 64): a lane of the first
// halves' sums takes the 64s, the step's byte sum the 32s, and a multiply-add the rest, with the
// weights 32..1 for d0 and d2 and 0..-31 for d1 and d3. Centring the weights on zero keeps the four
// products of a 16-bit lane between -31110 and 32130, so they add up in 16 bits before one widening
// multiply-add per step.
//
// The lanes are summed and reduced once per block of up to 512 steps. The block's last 0..127
// bytes go through the same lanes as 32-byte pieces; the last 1..31 bytes are the end of a vector
// loaded backwards from the end with the bytes before them cleared, so that the weights 32 - j of
// its positions j are the right ones. Inputs of 256 bytes or more first take the bytes up to the
// next 32-byte boundary, so the loop's loads never split a cache line.
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include <immintrin.h>

namespace kel::checksum {
namespace {

constexpr uint32_t kMod = 65521;
constexpr size_t kSteps = 512;
// Bounds per block. A 64-bit byte-sum lane grows by at most 4 * 8 * 255 = 8160 a step; the prefix
// lane adds the byte-sum lane before each step, so it stays below 8160 * 511 * 512 / 2 < 2^30
// (and both keep their upper halves zero, so they may be shifted and added as 64-bit lanes). The
// first-halves lane stays below 4080 * 512. A weighted 32-bit lane gains two 16-bit sums of at most
// 32130 in magnitude per step and per 32-byte piece, less than 2^26 in all.
constexpr size_t kBlock = kSteps * 128;

[[gnu::target("avx2")]] inline uint64_t sum_u64_lanes(__m256i v)
{
    __m128i x = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi64(x, _mm_unpackhi_epi64(x, x));
    uint64_t r;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&r), x);
    return r;
}

// The eight signed 32-bit lanes as four signed 64-bit sums.
[[gnu::target("avx2")]] inline __m256i widen_i32_pairs(__m256i v)
{
    return _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(v)),
                            _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1)));
}

} // namespace

[[gnu::target("avx2")]] uint32_t adler32_avx2(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    if (n < 32) return adler32_portable(adler, p, n);
    // Halves below 2^16 need at most one subtraction of the modulus.
    uint64_t s1 = adler & 0xFFFFu;
    uint64_t s2 = adler >> 16;
    if (s1 >= kMod) s1 -= kMod;
    if (s2 >= kMod) s2 -= kMod;
    const __m256i w_pos =
        _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    const __m256i w_neg = _mm256_sub_epi8(w_pos, _mm256_set1_epi8(32)); // 0, -1, ..., -31
    const __m256i index =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();

    if (const size_t mis = reinterpret_cast<uintptr_t>(p) & 31; mis != 0 && n >= 256) {
        // The first a bytes are the start of a vector with the rest cleared; their weights
        // 32 - j are 32 - a too high for a run of a bytes.
        const size_t a = 32 - mis;
        const __m256i keep = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(a)), index);
        const __m256i d =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), keep);
        const uint64_t sum = sum_u64_lanes(_mm256_sad_epu8(d, zero));
        const uint64_t weighted =
            sum_u64_lanes(widen_i32_pairs(_mm256_madd_epi16(_mm256_maddubs_epi16(d, w_pos), ones)));
        s2 += a * s1 + weighted - (32 - a) * sum;
        s1 += sum;
        p += a;
        n -= a;
    }

    while (n > 0) {
        // n >= 32 here. The last block takes what is left, up to 127 bytes beyond its steps.
        const size_t blk = n >= kBlock + 32 ? kBlock : n;
        __m256i v_s1 = zero, v_ps = zero, v_h = zero, v_w = zero;
        const uint8_t* const steps_end = p + (blk / 128) * 128;
        for (; p != steps_end; p += 128) {
            __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            __m256i d2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
            __m256i d3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
            // Keeps each vector in a register: otherwise GCC loads it again for its second use,
            // which doubles the loads of the step.
            asm("" : "+x"(d0), "+x"(d1), "+x"(d2), "+x"(d3));
            const __m256i h0 =
                _mm256_add_epi32(_mm256_sad_epu8(d0, zero), _mm256_sad_epu8(d1, zero));
            const __m256i h1 =
                _mm256_add_epi32(_mm256_sad_epu8(d2, zero), _mm256_sad_epu8(d3, zero));
            v_ps = _mm256_add_epi32(v_ps, v_s1);
            v_h = _mm256_add_epi32(v_h, h0);
            v_s1 = _mm256_add_epi32(v_s1, _mm256_add_epi32(h0, h1));
            const __m256i m = _mm256_add_epi16(
                _mm256_add_epi16(_mm256_maddubs_epi16(d0, w_pos), _mm256_maddubs_epi16(d1, w_neg)),
                _mm256_add_epi16(_mm256_maddubs_epi16(d2, w_pos), _mm256_maddubs_epi16(d3, w_neg)));
            v_w = _mm256_add_epi32(v_w, _mm256_madd_epi16(m, ones));
        }
        // v_c counts in units of 32: 128 per prefix, 64 per first-halves byte, 32 per step byte.
        __m256i v_c = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_slli_epi64(v_ps, 2), _mm256_slli_epi64(v_h, 1)), v_s1);
        size_t rest = blk % 128;
        for (; rest >= 32; rest -= 32, p += 32) {
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            v_c = _mm256_add_epi64(v_c, v_s1);
            v_s1 = _mm256_add_epi32(v_s1, _mm256_sad_epu8(d, zero));
            v_w = _mm256_add_epi32(v_w, _mm256_madd_epi16(_mm256_maddubs_epi16(d, w_pos), ones));
        }
        uint64_t sum = sum_u64_lanes(v_s1);
        uint64_t before_last = 0;
        if (rest > 0) {
            // The last `rest` bytes weigh rest..1 and everything before them `rest` more.
            const __m256i keep =
                _mm256_cmpgt_epi8(index, _mm256_set1_epi8(static_cast<char>(31 - rest)));
            const __m256i d = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + rest - 32)), keep);
            v_w = _mm256_add_epi32(v_w, _mm256_madd_epi16(_mm256_maddubs_epi16(d, w_pos), ones));
            before_last = rest * sum;
            sum += sum_u64_lanes(_mm256_sad_epu8(d, zero));
            p += rest;
        }
        // The weighted lanes may be negative on their own; the total is the block's weighted
        // byte sum, which is not.
        s2 += s1 * blk + before_last +
              sum_u64_lanes(_mm256_add_epi64(_mm256_slli_epi64(v_c, 5), widen_i32_pairs(v_w)));
        s1 = (s1 + sum) % kMod;
        s2 %= kMod;
        n -= blk;
    }
    return static_cast<uint32_t>(s1) | (static_cast<uint32_t>(s2) << 16);
}

} // namespace kel::checksum

#endif
