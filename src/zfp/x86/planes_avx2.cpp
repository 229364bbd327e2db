// AVX2 conversion between a block's 64 coefficients and their bit planes: byte transposes
// with unpacks, then one byte-sign mask (movemask) per plane or per coefficient.
#include "zfp/block.hpp"

#include <immintrin.h>

namespace kel::zfp {
namespace {

// Two 16-byte loads into the low and high lanes.
[[gnu::target("avx2")]] inline __m256i load_lanes(const void* lo, const void* hi)
{
    const __m128i l = _mm_loadu_si128(static_cast<const __m128i*>(lo));
    const __m128i h = _mm_loadu_si128(static_cast<const __m128i*>(hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(l), h, 1);
}

// For 32 coefficients c[0..31]: v[j] byte t = byte j of c[t].
[[gnu::target("avx2")]] inline void coefficient_bytes(const uint32_t* c, __m256i v[4])
{
    // In each lane, the 4 x 4 byte transpose of its four coefficients.
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                            4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m256i u[4];
    for (int i = 0; i < 4; ++i)
        u[i] = _mm256_shuffle_epi8(load_lanes(c + 4 * i, c + 16 + 4 * i), gather);
    const __m256i a0 = _mm256_unpacklo_epi32(u[0], u[1]);
    const __m256i a1 = _mm256_unpackhi_epi32(u[0], u[1]);
    const __m256i a2 = _mm256_unpacklo_epi32(u[2], u[3]);
    const __m256i a3 = _mm256_unpackhi_epi32(u[2], u[3]);
    v[0] = _mm256_unpacklo_epi64(a0, a2);
    v[1] = _mm256_unpackhi_epi64(a0, a2);
    v[2] = _mm256_unpacklo_epi64(a1, a3);
    v[3] = _mm256_unpackhi_epi64(a1, a3);
}

} // namespace

[[gnu::target("avx2")]] void to_planes_avx2(const uint32_t* u, uint64_t* plane, int kmin) noexcept
{
    __m256i lo[4], hi[4];
    coefficient_bytes(u, lo);
    coefficient_bytes(u + 32, hi);
    for (int j = kmin / 8; j < 4; ++j) {
        __m256i a = lo[j], b = hi[j];
        // Bit 7 of every byte first, then double the bytes to bring up the next bit.
        for (int bit = 7; bit >= 0; --bit) {
            const auto l = uint32_t(_mm256_movemask_epi8(a));
            const auto h = uint32_t(_mm256_movemask_epi8(b));
            plane[8 * j + bit] = uint64_t(l) | (uint64_t(h) << 32);
            a = _mm256_add_epi8(a, a);
            b = _mm256_add_epi8(b, b);
        }
    }
}

[[gnu::target("avx2")]] void from_planes_avx2(const uint64_t* plane, uint32_t* u, int kmin) noexcept
{
    // p[i]: planes 2i, 2i+1 in the low lane and 16+2i, 17+2i in the high lane, with the bytes
    // of the two planes interleaved, so that word c of a lane holds byte c of both planes.
    const __m256i pair = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                          8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    __m256i p[8];
    for (int i = 0; i < 8; ++i)
        p[i] = _mm256_shuffle_epi8(load_lanes(plane + 2 * i, plane + 16 + 2 * i), pair);
    // 8 x 8 transpose of 16-bit words in each lane: o[c] byte k = byte c of plane k.
    __m256i a[8], b[8], o[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm256_unpacklo_epi16(p[2 * i], p[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi16(p[2 * i], p[2 * i + 1]);
    }
    b[0] = _mm256_unpacklo_epi32(a[0], a[2]);
    b[1] = _mm256_unpackhi_epi32(a[0], a[2]);
    b[2] = _mm256_unpacklo_epi32(a[1], a[3]);
    b[3] = _mm256_unpackhi_epi32(a[1], a[3]);
    b[4] = _mm256_unpacklo_epi32(a[4], a[6]);
    b[5] = _mm256_unpackhi_epi32(a[4], a[6]);
    b[6] = _mm256_unpacklo_epi32(a[5], a[7]);
    b[7] = _mm256_unpackhi_epi32(a[5], a[7]);
    for (int i = 0; i < 4; ++i) {
        o[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
        o[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
    }
    const uint32_t keep = kmin >= 32 ? 0u : ~0u << kmin;
    for (int c = 0; c < 8; ++c) {
        __m256i v = o[c];
        for (int bit = 7; bit >= 0; --bit) {
            u[8 * c + bit] = uint32_t(_mm256_movemask_epi8(v)) & keep;
            v = _mm256_add_epi8(v, v);
        }
    }
}

} // namespace kel::zfp
