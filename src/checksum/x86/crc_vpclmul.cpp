// CRC-32, the bzip2 CRC and CRC-32C by folding 32-byte vectors with the 256-bit carry-less
// multiply (VPCLMULQDQ on AVX2 registers).
//
// The arithmetic is that of the 16-byte folding kernel, done on two 16-byte lanes at once: each
// 256-bit accumulator holds two consecutive 16-byte pieces of the message, and both lanes move
// forward over the same distance with the same constant pair. Eight accumulators (256 bytes per
// step) keep the multipliers busy across their latency. At the end the accumulators are folded
// into one, its two lanes into a single 16-byte remainder, and that remainder goes through the
// 16-byte folding steps and the table kernel exactly as in the narrower kernel.
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include "checksum/crc_tables.hpp"

#include <immintrin.h>

#define KELDC_VPCLMUL_TARGET [[gnu::target("avx2,vpclmulqdq,pclmul")]]

namespace kel::checksum {
namespace {

struct Pair {
    uint64_t lo, hi;
};

// The constant pair that moves a 16-byte lane forward over `bits` bits; the reflected forms
// absorb the one-place offset of products of reversed operands.
template <uint32_t Poly> constexpr Pair reflected_pair(uint32_t bits)
{
    return {xpow_reflected(bits + 31u, Poly), xpow_reflected(bits - 33u, Poly)};
}

constexpr Pair msb_pair(uint32_t bits)
{
    return {xpow_msb(bits, kPolyBz2), xpow_msb(bits + 64u, kPolyBz2)};
}

// Distances: the eight-accumulator step (2048 bits), 256 * i bits for i = 1..7 to gather the
// accumulators, and 128 bits to join two lanes.
template <Pair (*F)(uint32_t)> struct WideConsts {
    Pair by8 = F(2048);
    Pair by[8] = {{0, 0}, F(256), F(512), F(768), F(1024), F(1280), F(1536), F(1792)};
    Pair lane = F(128);
};

constexpr WideConsts<reflected_pair<kPolyCrc32>> kReflected{};
constexpr WideConsts<reflected_pair<kPolyCrc32c>> kCastagnoli{};
constexpr WideConsts<msb_pair> kMsb{};

KELDC_VPCLMUL_TARGET inline __m256i k2(const Pair& c)
{
    const auto lo = static_cast<long long>(c.lo), hi = static_cast<long long>(c.hi);
    return _mm256_set_epi64x(hi, lo, hi, lo);
}

KELDC_VPCLMUL_TARGET inline __m256i fold2(__m256i a, __m256i kk)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, kk, 0x00),
                            _mm256_clmulepi64_epi128(a, kk, 0x11));
}

KELDC_VPCLMUL_TARGET inline __m128i fold1(__m128i a, __m128i kk)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(a, kk, 0x00), _mm_clmulepi64_si128(a, kk, 0x11));
}

// Reverses the bytes of each 16-byte lane (the bzip2 CRC reads its lanes most significant byte
// first).
KELDC_VPCLMUL_TARGET inline __m256i lane_reverse()
{
    return _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
                           6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

template <bool Msb> KELDC_VPCLMUL_TARGET inline __m256i load2(const uint8_t* p, __m256i rev)
{
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if constexpr (Msb) v = _mm256_shuffle_epi8(v, rev);
    return v;
}

constexpr size_t kPrefetch = 1024;

using TableKernel = uint32_t (*)(uint32_t, const uint8_t*, size_t) noexcept;

// Needs n >= 256.
template <bool Msb, TableKernel Finish, class C>
KELDC_VPCLMUL_TARGET uint32_t wide_kernel(const C& c, uint32_t reg, const uint8_t* p,
                                          size_t n) noexcept
{
    const __m256i rev = lane_reverse();
    // The incoming register is XORed into the first four message bytes (for the bzip2 CRC, into
    // the top of the byte-reversed first lane).
    const __m256i r0 = Msb ? _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(bswap32(reg)), 0, 0, 0)
                           : _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(reg));
    __m256i a0 = _mm256_xor_si256(load2<Msb>(p, rev), r0), a1 = load2<Msb>(p + 32, rev),
            a2 = load2<Msb>(p + 64, rev), a3 = load2<Msb>(p + 96, rev),
            a4 = load2<Msb>(p + 128, rev), a5 = load2<Msb>(p + 160, rev),
            a6 = load2<Msb>(p + 192, rev), a7 = load2<Msb>(p + 224, rev);
    p += 256;
    n -= 256;
    const __m256i k8 = k2(c.by8);
    for (; n >= 256; n -= 256, p += 256) {
        // Long inputs come from memory rather than cache: ask for the lines well ahead.
        for (size_t line = 0; line < 256; line += 64)
            _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetch + line, _MM_HINT_T0);
        a0 = _mm256_xor_si256(fold2(a0, k8), load2<Msb>(p, rev));
        a1 = _mm256_xor_si256(fold2(a1, k8), load2<Msb>(p + 32, rev));
        a2 = _mm256_xor_si256(fold2(a2, k8), load2<Msb>(p + 64, rev));
        a3 = _mm256_xor_si256(fold2(a3, k8), load2<Msb>(p + 96, rev));
        a4 = _mm256_xor_si256(fold2(a4, k8), load2<Msb>(p + 128, rev));
        a5 = _mm256_xor_si256(fold2(a5, k8), load2<Msb>(p + 160, rev));
        a6 = _mm256_xor_si256(fold2(a6, k8), load2<Msb>(p + 192, rev));
        a7 = _mm256_xor_si256(fold2(a7, k8), load2<Msb>(p + 224, rev));
    }
    __m256i y = _mm256_xor_si256(_mm256_xor_si256(fold2(a0, k2(c.by[7])), fold2(a1, k2(c.by[6]))),
                                 _mm256_xor_si256(fold2(a2, k2(c.by[5])), fold2(a3, k2(c.by[4]))));
    y = _mm256_xor_si256(y, _mm256_xor_si256(fold2(a4, k2(c.by[3])), fold2(a5, k2(c.by[2]))));
    y = _mm256_xor_si256(y, _mm256_xor_si256(fold2(a6, k2(c.by[1])), a7));
    const __m256i k1 = k2(c.by[1]);
    for (; n >= 32; n -= 32, p += 32)
        y = _mm256_xor_si256(fold2(y, k1), load2<Msb>(p, rev));

    // The lower lane is the earlier piece of the message: move it over the upper one.
    const __m128i kl =
        _mm_set_epi64x(static_cast<long long>(c.lane.hi), static_cast<long long>(c.lane.lo));
    __m128i x = _mm_xor_si128(fold1(_mm256_castsi256_si128(y), kl), _mm256_extracti128_si256(y, 1));
    if (n >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (Msb) v = _mm_shuffle_epi8(v, _mm256_castsi256_si128(rev));
        x = _mm_xor_si128(fold1(x, kl), v);
        p += 16;
        n -= 16;
    }

    alignas(16) uint8_t rest[16];
    if constexpr (Msb) x = _mm_shuffle_epi8(x, _mm256_castsi256_si128(rev));
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    reg = Finish(0, rest, 16);
    return n > 0 ? Finish(reg, p, n) : reg;
}

// Below this the 16-byte kernel is as fast: the wide kernel's gathering steps cost as much as
// the folding they save.
constexpr size_t kMinWide = 1024;

} // namespace

uint32_t crc32_vpclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kMinWide) return crc32_pclmul(reg, p, n);
    return wide_kernel<false, crc32_table>(kReflected, reg, p, n);
}

uint32_t crc32_bz2_vpclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kMinWide) return crc32_bz2_pclmul(reg, p, n);
    return wide_kernel<true, crc32_bz2_table>(kMsb, reg, p, n);
}

uint32_t crc32c_vpclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kMinWide) return crc32c_pclmul(reg, p, n);
    return wide_kernel<false, crc32c_table>(kCastagnoli, reg, p, n);
}

} // namespace kel::checksum

#endif
