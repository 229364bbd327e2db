// Adler-32 on 16-byte vectors: per 32-byte step s1 grows by the byte sum, s2 by 32 times the s1
// before the step plus the bytes weighted 32, 31, ..., 1; lanes are summed once per block.
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include <immintrin.h>

namespace kel::checksum {
namespace {

constexpr uint32_t kMod = 65521;
// 1024 steps of 32 bytes: the prefix lanes stay below 2^32 (at most 4080 * 1024^2 / 2).
constexpr size_t kBlock = 1024 * 32;

[[gnu::target("ssse3")]] inline uint64_t sum_u32_lanes(__m128i v)
{
    alignas(16) uint32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
    return uint64_t(l[0]) + l[1] + l[2] + l[3];
}

} // namespace

[[gnu::target("ssse3")]] uint32_t adler32_ssse3(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    uint64_t s1 = (adler & 0xFFFFu) % kMod;
    uint64_t s2 = (adler >> 16) % kMod;
    const __m128i w_hi = _mm_set_epi8(17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    const __m128i w_lo = _mm_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (n >= 32) {
        const size_t blk = n >= kBlock ? kBlock : (n & ~size_t(31));
        __m128i v_s1 = zero, v_ps = zero, v_s2a = zero, v_s2b = zero;
        const uint8_t* const end = p + blk;
        for (; p != end; p += 32) {
            const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            v_ps = _mm_add_epi32(v_ps, v_s1);
            v_s1 = _mm_add_epi32(v_s1, _mm_add_epi32(_mm_sad_epu8(d0, zero), _mm_sad_epu8(d1, zero)));
            v_s2a = _mm_add_epi32(v_s2a, _mm_madd_epi16(_mm_maddubs_epi16(d0, w_hi), ones));
            v_s2b = _mm_add_epi32(v_s2b, _mm_madd_epi16(_mm_maddubs_epi16(d1, w_lo), ones));
        }
        n -= blk;
        s2 += s1 * blk + 32 * sum_u32_lanes(v_ps) + sum_u32_lanes(v_s2a) + sum_u32_lanes(v_s2b);
        s1 += sum_u32_lanes(v_s1);
        s1 %= kMod;
        s2 %= kMod;
    }
    const uint32_t v = static_cast<uint32_t>(s1) | (static_cast<uint32_t>(s2) << 16);
    return n > 0 ? adler32_portable(v, p, n) : v;
}

} // namespace kel::checksum

#endif
