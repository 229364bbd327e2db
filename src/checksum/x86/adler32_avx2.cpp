// Adler-32 on 32-byte vectors, 128 bytes per step taken as two halves of 64. s1 grows by the byte
// sums of the halves (sums of absolute differences against zero), and s2 by 128 times the s1
// before the step, plus 64 times the first half's sum, plus each half's bytes weighted 64..1
// (multiply-add).
// The lanes are summed and reduced once per block.
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include <immintrin.h>

namespace kel::checksum {
namespace {

constexpr uint32_t kMod = 65521;
// 256 steps of 128 bytes: the prefix lanes stay below 2^32 (at most 8160 * 256^2 / 2), the
// weighted lanes too (at most 256 * 2 * 64770 + 256 * 32130).
constexpr size_t kBlock = 256 * 128;

[[gnu::target("avx2")]] inline uint64_t sum_u32_lanes(__m256i v)
{
    alignas(32) uint32_t l[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(l), v);
    uint64_t s = 0;
    for (uint32_t x : l) s += x;
    return s;
}

} // namespace

[[gnu::target("avx2")]] uint32_t adler32_avx2(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    uint64_t s1 = (adler & 0xFFFFu) % kMod;
    uint64_t s2 = (adler >> 16) % kMod;
    const __m256i w_hi = _mm256_set_epi8(33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                                         47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
                                         61, 62, 63, 64);
    const __m256i w_lo = _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                         18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (n >= 128) {
        const size_t blk = n >= kBlock ? kBlock : (n & ~size_t(127));
        __m256i v_s1 = zero, v_ps = zero, v_t = zero, v_s2 = zero;
        const uint8_t* const end = p + blk;
        for (; p != end; p += 128) {
            const __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            const __m256i d2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
            const __m256i d3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
            v_ps = _mm256_add_epi32(v_ps, v_s1);
            const __m256i h0 = _mm256_add_epi32(_mm256_sad_epu8(d0, zero), _mm256_sad_epu8(d1, zero));
            const __m256i h1 = _mm256_add_epi32(_mm256_sad_epu8(d2, zero), _mm256_sad_epu8(d3, zero));
            v_t = _mm256_add_epi32(v_t, h0);
            v_s1 = _mm256_add_epi32(v_s1, _mm256_add_epi32(h0, h1));
            // First vectors of the halves (pairs at most 127 * 255): unsigned 16-bit sums split
            // into their low and high words; second vectors (at most 63 * 255): signed sums.
            const __m256i ma =
                _mm256_add_epi16(_mm256_maddubs_epi16(d0, w_hi), _mm256_maddubs_epi16(d2, w_hi));
            const __m256i mb =
                _mm256_add_epi16(_mm256_maddubs_epi16(d1, w_lo), _mm256_maddubs_epi16(d3, w_lo));
            v_s2 = _mm256_add_epi32(
                _mm256_add_epi32(v_s2, _mm256_madd_epi16(mb, ones)),
                _mm256_add_epi32(_mm256_and_si256(ma, low16), _mm256_srli_epi32(ma, 16)));
        }
        n -= blk;
        s2 += s1 * blk + 128 * sum_u32_lanes(v_ps) + 64 * sum_u32_lanes(v_t) + sum_u32_lanes(v_s2);
        s1 += sum_u32_lanes(v_s1);
        s1 %= kMod;
        s2 %= kMod;
    }
    const uint32_t v = static_cast<uint32_t>(s1) | (static_cast<uint32_t>(s2) << 16);
    return n > 0 ? adler32_portable(v, p, n) : v;
}

} // namespace kel::checksum

#endif
