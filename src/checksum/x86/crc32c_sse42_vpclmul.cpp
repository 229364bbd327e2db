// CRC-32C with the CRC-32C instruction and the 256-bit carry-less multiply working side by side.
//
// The two run on different execution units, so a processor that has both can keep them busy at
// once. A pass covers 2^j rounds of (256 + 3 * S) bytes laid out as four regions: the first
// 256 * 2^j bytes are folded in eight 32-byte accumulators, the other three regions of S * 2^j
// bytes each go through the instruction as three independent streams starting from zero. Each
// round does one folding step and S bytes of every stream.
//
// At the end of the pass the accumulators are folded into a 16-byte remainder, which the
// instruction reduces to the region's register (the register over a block is the same whether
// the block is the data or its folded remainder). The four registers then merge by linearity:
// a register followed by N bytes is moved over them as r * x^(8N) mod P, one carry-less product
// that the instruction reduces again (its step over 8 bytes multiplies by x^32, which the
// constant x^(8N - 33) absorbs together with the one-place offset of reflected products).
// Pass sizes are powers of two so that all merge constants are known at compile time.
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include "checksum/crc_tables.hpp"
#include "core/crc32c_hash.hpp"

#include <cstring>
#include <immintrin.h>

#define KELDC_HYBRID_TARGET [[gnu::target("avx2,vpclmulqdq,pclmul,sse4.2")]]

namespace kel::checksum {
namespace {

struct Pair {
    uint64_t lo, hi;
};

// x^e mod P in the reflected form by square and multiply (the exponents here are too large to
// step through one by one).
constexpr uint32_t xpow_fast(uint64_t e)
{
    uint32_t result = 0x80000000u, base = 0x40000000u; // x^0, x^1
    for (; e != 0; e >>= 1) {
        if (e & 1u) result = mulmod_reflected(result, base, kPolyCrc32c);
        base = mulmod_reflected(base, base, kPolyCrc32c);
    }
    return result;
}

static_assert(xpow_fast(5000) == xpow_reflected(5000, kPolyCrc32c));

constexpr Pair fold_pair(uint32_t bits)
{
    return {xpow_fast(bits + 31u), xpow_fast(bits - 33u)};
}

// Bytes per round of each instruction stream: ten 8-byte steps, matched to the folding step's
// speed. Without 64-bit registers a step takes four bytes, so a round takes half as many.
#if defined(__x86_64__)
constexpr size_t kStream = 80;
#else
constexpr size_t kStream = 80;
#endif
constexpr size_t kFold = 256;
constexpr size_t kRound = kFold + 3 * kStream;
constexpr size_t kPrefetch = 1024;

// Passes of 2^j rounds for j = kMinLog..kMaxLog. Below 2^kMinLog rounds the merge costs more
// than the second unit gains.
constexpr unsigned kMinLog = 1;
constexpr unsigned kMaxLog = 22; // 2^22 rounds: below 2^31 bytes, so sizes fit 32 bits

struct PassConsts {
    uint64_t by1, by2, by3; // x^(8N - 33) for N = 1, 2 and 3 stream regions
};

struct Consts {
    Pair by8 = fold_pair(8 * kFold);
    Pair by[8] = {{0, 0},          fold_pair(256),  fold_pair(512),  fold_pair(768),
                  fold_pair(1024), fold_pair(1280), fold_pair(1536), fold_pair(1792)};
    Pair lane = fold_pair(128);
    PassConsts pass[kMaxLog + 1] = {};
    constexpr Consts()
    {
        for (unsigned j = kMinLog; j <= kMaxLog; ++j) {
            const uint64_t bits = uint64_t(8) * kStream << j;
            pass[j] = {xpow_fast(bits - 33), xpow_fast(2 * bits - 33), xpow_fast(3 * bits - 33)};
        }
    }
};

constexpr Consts kC{};

KELDC_HYBRID_TARGET inline uint32_t word(uint32_t r, const uint8_t* p)
{
    return core::Crc32cHashSse42::step_word(r, p);
}

constexpr size_t kWord = sizeof(void*) == 8 ? 8 : 4;

// The register over the 16 bytes of x, from zero.
KELDC_HYBRID_TARGET inline uint32_t reduce16(__m128i x)
{
    alignas(16) uint8_t b[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), x);
    uint32_t r = 0;
    for (size_t i = 0; i < 16; i += kWord)
        r = word(r, b + i);
    return r;
}

// r * x^(8N) mod P, given k = x^(8N - 33) mod P: the product has at most 63 bits, and the
// register over its eight bytes is the reduction.
KELDC_HYBRID_TARGET inline uint32_t shift(uint32_t r, uint64_t k)
{
    const __m128i prod = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(r)),
                                              _mm_cvtsi32_si128(static_cast<int>(k)), 0x00);
    alignas(16) uint8_t b[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), prod);
    uint32_t out = 0;
    for (size_t i = 0; i < 8; i += kWord)
        out = word(out, b + i);
    return out;
}

KELDC_HYBRID_TARGET inline __m256i k2(const Pair& c)
{
    const auto lo = static_cast<long long>(c.lo), hi = static_cast<long long>(c.hi);
    return _mm256_set_epi64x(hi, lo, hi, lo);
}

KELDC_HYBRID_TARGET inline __m256i fold2(__m256i a, __m256i kk)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, kk, 0x00),
                            _mm256_clmulepi64_epi128(a, kk, 0x11));
}

KELDC_HYBRID_TARGET inline __m256i load2(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KELDC_HYBRID_TARGET inline void streams(uint32_t& s1, uint32_t& s2, uint32_t& s3, const uint8_t* q,
                                        size_t stride)
{
    for (size_t i = 0; i < kStream; i += kWord) {
        s1 = word(s1, q + i);
        s2 = word(s2, q + stride + i);
        s3 = word(s3, q + 2 * stride + i);
    }
}

// One pass of 2^j rounds over kRound << j bytes.
KELDC_HYBRID_TARGET uint32_t pass(uint32_t reg, const uint8_t* p, unsigned j) noexcept
{
    const size_t rounds = size_t(1) << j;
    const size_t stride = kStream << j;
    const uint8_t* q = p + (kFold << j);
    uint32_t s1 = 0, s2 = 0, s3 = 0;

    __m256i a0 = _mm256_xor_si256(load2(p),
                                  _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(reg))),
            a1 = load2(p + 32), a2 = load2(p + 64), a3 = load2(p + 96), a4 = load2(p + 128),
            a5 = load2(p + 160), a6 = load2(p + 192), a7 = load2(p + 224);
    streams(s1, s2, s3, q, stride);
    p += kFold;
    q += kStream;
    const __m256i k8 = k2(kC.by8);
    for (size_t t = 1; t < rounds; ++t, p += kFold, q += kStream) {
        // The folded region is read four lines a round; the streams, a line and a bit each,
        // are left to the hardware prefetcher.
        for (size_t line = 0; line < kFold; line += 64)
            _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetch + line, _MM_HINT_T0);
        a0 = _mm256_xor_si256(fold2(a0, k8), load2(p));
        a1 = _mm256_xor_si256(fold2(a1, k8), load2(p + 32));
        a2 = _mm256_xor_si256(fold2(a2, k8), load2(p + 64));
        a3 = _mm256_xor_si256(fold2(a3, k8), load2(p + 96));
        a4 = _mm256_xor_si256(fold2(a4, k8), load2(p + 128));
        a5 = _mm256_xor_si256(fold2(a5, k8), load2(p + 160));
        a6 = _mm256_xor_si256(fold2(a6, k8), load2(p + 192));
        a7 = _mm256_xor_si256(fold2(a7, k8), load2(p + 224));
        streams(s1, s2, s3, q, stride);
    }
    __m256i y =
        _mm256_xor_si256(_mm256_xor_si256(fold2(a0, k2(kC.by[7])), fold2(a1, k2(kC.by[6]))),
                         _mm256_xor_si256(fold2(a2, k2(kC.by[5])), fold2(a3, k2(kC.by[4]))));
    y = _mm256_xor_si256(y, _mm256_xor_si256(fold2(a4, k2(kC.by[3])), fold2(a5, k2(kC.by[2]))));
    y = _mm256_xor_si256(y, _mm256_xor_si256(fold2(a6, k2(kC.by[1])), a7));
    const __m128i kl =
        _mm_set_epi64x(static_cast<long long>(kC.lane.hi), static_cast<long long>(kC.lane.lo));
    const __m128i lo = _mm256_castsi256_si128(y);
    const __m128i x = _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(lo, kl, 0x00), _mm_clmulepi64_si128(lo, kl, 0x11)),
        _mm256_extracti128_si256(y, 1));
    const PassConsts& m = kC.pass[j];
    return shift(reduce16(x), m.by3) ^ shift(s1, m.by2) ^ shift(s2, m.by1) ^ s3;
}

} // namespace

uint32_t crc32c_sse42_vpclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    while (n >= kRound << kMinLog) {
        unsigned j = kMinLog;
        while (j < kMaxLog && n >= kRound << (j + 1))
            ++j;
        reg = pass(reg, p, j);
        p += kRound << j;
        n -= kRound << j;
    }
    return n > 0 ? crc32c_sse42_streams(reg, p, n) : reg;
}

} // namespace kel::checksum

#endif
