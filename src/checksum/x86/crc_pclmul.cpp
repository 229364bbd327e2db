// CRC-32, CRC-32C and the bzip2 CRC by folding 16-byte lanes with carry-less multiplication.
//
// The data is a polynomial; an accumulator A of 128 bits stands for everything folded so far.
// Moving A forward over T more bits is A * x^T, which is congruent to
// A_hi * (x^(T+64) mod P) + A_lo * (x^T mod P): two 64 x 32-bit products that fit in 128 bits.
// Eight accumulators run in parallel (128 bytes per step) to hide the multiplier's latency; at
// the end they are folded into one, which is stored back as 16 bytes of message and finished
// with the table kernel (the register over a block is the same whether the block is the data or
// its folded remainder). Leftover bytes go through the table kernel too.
//
// The reflected CRC (zlib form) keeps the bits of a lane reversed, so a product of two reversed
// operands comes out one place off; its constants absorb that (x^(T+31) and x^(T-33) in place of
// x^(T+64) and x^T). The bzip2 CRC reverses the bytes of every lane instead and uses the plain
// constants.
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include "checksum/crc_tables.hpp"

#include <immintrin.h>

namespace kel::checksum {
namespace {

struct Pair {
    uint64_t lo, hi;
};

template <uint32_t Poly> constexpr Pair reflected_pair(uint32_t bits)
{
    return {xpow_reflected(bits + 31u, Poly), xpow_reflected(bits - 33u, Poly)};
}

constexpr Pair msb_pair(uint32_t bits)
{
    return {xpow_msb(bits, kPolyBz2), xpow_msb(bits + 64u, kPolyBz2)};
}

// Fold distances: 1024 bits (the eight-lane step) and 128 * i bits for i = 1..7.
template <Pair (*F)(uint32_t)> struct FoldConsts {
    Pair by8 = F(1024);
    Pair by[8] = {{0, 0}, F(128), F(256), F(384), F(512), F(640), F(768), F(896)};
};

constexpr FoldConsts<reflected_pair<kPolyCrc32>> kReflected{};
constexpr FoldConsts<reflected_pair<kPolyCrc32c>> kCastagnoli{};
constexpr FoldConsts<msb_pair> kMsb{};

[[gnu::target("pclmul,sse4.1")]] inline __m128i k(const Pair& c)
{
    return _mm_set_epi64x(static_cast<long long>(c.hi), static_cast<long long>(c.lo));
}

[[gnu::target("pclmul,sse4.1")]] inline __m128i fold(__m128i a, __m128i kk)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(a, kk, 0x00), _mm_clmulepi64_si128(a, kk, 0x11));
}

constexpr size_t kPrefetch = 1024;

template <bool Msb> [[gnu::target("pclmul,sse4.1")]] inline __m128i load(const uint8_t* p)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Msb)
        v = _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    return v;
}

using TableKernel = uint32_t (*)(uint32_t, const uint8_t*, size_t) noexcept;

template <bool Msb, TableKernel Finish, class C>
[[gnu::target("pclmul,sse4.1")]] uint32_t fold_kernel(const C& c, uint32_t reg, const uint8_t* p,
                                                      size_t n) noexcept
{
    // The incoming register is XORed into the first four message bytes.
    const __m128i r0 = Msb ? _mm_set_epi32(static_cast<int>(bswap32(reg)), 0, 0, 0)
                           : _mm_cvtsi32_si128(static_cast<int>(reg));
    __m128i x;
    if (n >= 256) {
        __m128i a0 = _mm_xor_si128(load<Msb>(p), r0), a1 = load<Msb>(p + 16),
                a2 = load<Msb>(p + 32), a3 = load<Msb>(p + 48), a4 = load<Msb>(p + 64),
                a5 = load<Msb>(p + 80), a6 = load<Msb>(p + 96), a7 = load<Msb>(p + 112);
        p += 128;
        n -= 128;
        const __m128i k8 = k(c.by8);
        for (; n >= 128; n -= 128, p += 128) {
            // Long inputs come from memory rather than cache: ask for the lines well ahead.
            _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetch, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetch + 64, _MM_HINT_T0);
            a0 = _mm_xor_si128(fold(a0, k8), load<Msb>(p));
            a1 = _mm_xor_si128(fold(a1, k8), load<Msb>(p + 16));
            a2 = _mm_xor_si128(fold(a2, k8), load<Msb>(p + 32));
            a3 = _mm_xor_si128(fold(a3, k8), load<Msb>(p + 48));
            a4 = _mm_xor_si128(fold(a4, k8), load<Msb>(p + 64));
            a5 = _mm_xor_si128(fold(a5, k8), load<Msb>(p + 80));
            a6 = _mm_xor_si128(fold(a6, k8), load<Msb>(p + 96));
            a7 = _mm_xor_si128(fold(a7, k8), load<Msb>(p + 112));
        }
        x = _mm_xor_si128(_mm_xor_si128(fold(a0, k(c.by[7])), fold(a1, k(c.by[6]))),
                          _mm_xor_si128(fold(a2, k(c.by[5])), fold(a3, k(c.by[4]))));
        x = _mm_xor_si128(x, _mm_xor_si128(fold(a4, k(c.by[3])), fold(a5, k(c.by[2]))));
        x = _mm_xor_si128(x, _mm_xor_si128(fold(a6, k(c.by[1])), a7));
    } else {
        x = _mm_xor_si128(load<Msb>(p), r0);
        p += 16;
        n -= 16;
    }
    const __m128i k1 = k(c.by[1]);
    for (; n >= 16; n -= 16, p += 16)
        x = _mm_xor_si128(fold(x, k1), load<Msb>(p));

    alignas(16) uint8_t rest[16];
    if constexpr (Msb)
        x = _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    reg = Finish(0, rest, 16);
    return n > 0 ? Finish(reg, p, n) : reg;
}

// Below this the table kernel is as fast as setting up the vectors.
constexpr size_t kMinFold = 64;

} // namespace

uint32_t crc32_pclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kMinFold) return crc32_table(reg, p, n);
    return fold_kernel<false, crc32_table>(kReflected, reg, p, n);
}

uint32_t crc32_bz2_pclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kMinFold) return crc32_bz2_table(reg, p, n);
    return fold_kernel<true, crc32_bz2_table>(kMsb, reg, p, n);
}

uint32_t crc32c_pclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kMinFold) return crc32c_table(reg, p, n);
    return fold_kernel<false, crc32c_table>(kCastagnoli, reg, p, n);
}

} // namespace kel::checksum

#endif
