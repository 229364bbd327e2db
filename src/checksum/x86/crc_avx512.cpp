// CRC-32, the bzip2 CRC and CRC-32C by folding 64-byte vectors with the 512-bit carry-less
// multiply (VPCLMULQDQ on AVX-512 registers), and CRC-32C with that folding and the CRC-32C
// instruction side by side.
//
// The arithmetic is that of the 16-byte folding kernel on four 16-byte lanes at once: a 512-bit
// accumulator holds four consecutive 16-byte pieces of the message, and all four move forward
// over the same distance with the same constant pair. Two multiplies and one three-way XOR (the
// XOR of both products with the next data) make a step. Eight accumulators (512 bytes per
// step) cover the multiplier's latency on long inputs, four or two on shorter ones. At the end
// the accumulators are folded into one, its four lanes into one 16-byte remainder (the first
// three moved over the lanes after them in one multiply, the last kept), and the remainder
// takes the last whole 16-byte pieces and then the last 1..15 bytes by one more fold (see
// fold_kernel). The register over the final 16 bytes comes from the slicing tables, or for
// CRC-32C from the instruction.
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include "checksum/crc_tables.hpp"
#include "core/crc32c_hash.hpp"

#include <cstring>
#include <immintrin.h>

#define KELDC_AVX512_CLMUL_TARGET [[gnu::target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul")]]
#define KELDC_AVX512_HYBRID_TARGET                                                                 \
    [[gnu::target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.2")]]

namespace kel::checksum {
namespace {

struct Pair {
    uint64_t lo, hi;
};

// The constant pair that moves a 16-byte lane forward over `bits` bits; the reflected forms
// absorb the one-place offset of products of reversed operands.
template <uint32_t Poly> constexpr Pair reflected_pair(uint32_t bits)
{
    return {xpow_reflected_fast(bits + 31u, Poly), xpow_reflected_fast(bits - 33u, Poly)};
}

constexpr Pair msb_pair(uint32_t bits)
{
    return {xpow_msb(bits, kPolyBz2), xpow_msb(bits + 64u, kPolyBz2)};
}

constexpr unsigned kAcc = 8;
constexpr size_t kVec = 64;
constexpr size_t kStep = kAcc * kVec;

// Distances: the main step, 512 * i bits for i = 1..7 to gather the accumulators (and to fold
// one vector at a time), and 384, 256 and 128 bits to join the lanes of one vector.
template <Pair (*F)(uint32_t)> struct Consts {
    Pair step[kAcc + 1]{}; // step[A]: the main step with A accumulators (A = 2, 4, 8)
    Pair by[kAcc]{};
    Pair lanes[4]{};
    constexpr Consts()
    {
        for (unsigned a = 2; a <= kAcc; a *= 2)
            step[a] = F(uint32_t(8 * kVec * a));
        for (unsigned i = 1; i < kAcc; ++i)
            by[i] = F(uint32_t(8 * kVec * i));
        for (unsigned j = 0; j < 3; ++j)
            lanes[j] = F(128 * (3 - j));
    }
};

constexpr Consts<reflected_pair<kPolyCrc32>> kReflected{};
constexpr Consts<reflected_pair<kPolyCrc32c>> kCastagnoli{};
constexpr Consts<msb_pair> kMsb{};

KELDC_AVX512_CLMUL_TARGET inline __m512i k4(const Pair& c)
{
    const auto lo = static_cast<long long>(c.lo), hi = static_cast<long long>(c.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Both products of every lane XORed together and with d.
KELDC_AVX512_CLMUL_TARGET inline __m512i fold4(__m512i a, __m512i kk, __m512i d)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, kk, 0x00),
                                     _mm512_clmulepi64_epi128(a, kk, 0x11), d, 0x96);
}

KELDC_AVX512_CLMUL_TARGET inline __m128i fold1(__m128i a, __m128i kk)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(a, kk, 0x00), _mm_clmulepi64_si128(a, kk, 0x11));
}

// Reverses the bytes of each 16-byte lane (the bzip2 CRC reads its lanes most significant byte
// first).
KELDC_AVX512_CLMUL_TARGET inline __m128i lane_reverse()
{
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
// The same as the two 64-bit halves of a lane's shuffle control.
constexpr long long kRevLo = 0x08090A0B0C0D0E0Fll, kRevHi = 0x0001020304050607ll;

template <bool Msb> KELDC_AVX512_CLMUL_TARGET inline __m512i load4(const uint8_t* p, __m512i rev)
{
    __m512i v = _mm512_loadu_si512(p);
    if constexpr (Msb) v = _mm512_shuffle_epi8(v, rev);
    return v;
}

// The lowest 16-byte lane. (GCC 12's plain casts and shuffles of 512-bit vectors go through a
// self-initialised "undefined" vector that -Wuninitialized flags, so the masked forms are used.)
KELDC_AVX512_CLMUL_TARGET inline __m128i low_lane(__m512i v)
{
    return _mm512_maskz_extracti32x4_epi32(0xF, v, 0);
}

using TableKernel = uint32_t (*)(uint32_t, const uint8_t*, size_t) noexcept;

// Folds x and the following vectors with A accumulators while at least A vectors remain, then
// gathers the accumulators into x again. Needs n >= A * 64 (x is the vector before p).
template <unsigned A, bool Msb, class C>
KELDC_AVX512_CLMUL_TARGET [[gnu::always_inline]] inline __m512i
fold_wide(const C& c, __m512i x, const uint8_t*& p, size_t& n, __m512i rev)
{
    __m512i a[A];
    a[0] = x;
#pragma GCC unroll 8
    for (unsigned i = 1; i < A; ++i)
        a[i] = load4<Msb>(p + kVec * (i - 1), rev);
    p += kVec * (A - 1);
    n -= kVec * (A - 1);
    const __m512i ks = k4(c.step[A]);
    for (; n >= kVec * A; n -= kVec * A, p += kVec * A) {
#pragma GCC unroll 8
        for (unsigned i = 0; i < A; ++i)
            a[i] = fold4(a[i], ks, load4<Msb>(p + kVec * i, rev));
    }
    x = a[A - 1];
#pragma GCC unroll 8
    for (unsigned i = 0; i + 1 < A; ++i)
        x = fold4(a[i], k4(c.by[A - 1 - i]), x);
    return x;
}

// The four lanes of x folded into one 16-byte remainder.
template <class C>
KELDC_AVX512_CLMUL_TARGET [[gnu::always_inline]] inline __m128i join_lanes(const C& c, __m512i x)
{
    // Lanes 0..2 move over the lanes after them; lane 3 stays as it is.
    const __m512i kl = _mm512_set_epi64(
        0, 0, static_cast<long long>(c.lanes[2].hi), static_cast<long long>(c.lanes[2].lo),
        static_cast<long long>(c.lanes[1].hi), static_cast<long long>(c.lanes[1].lo),
        static_cast<long long>(c.lanes[0].hi), static_cast<long long>(c.lanes[0].lo));
    const __m512i t = _mm512_mask_blend_epi64(0xC0, fold4(x, kl, _mm512_setzero_si512()), x);
    const __m512i h = _mm512_xor_si512(t, _mm512_maskz_shuffle_i64x2(0xFF, t, t, 0x4E));
    return low_lane(_mm512_xor_si512(h, _mm512_maskz_shuffle_i64x2(0xFF, h, h, 0xB1)));
}

// Needs n >= 64.
// The register over the 16 bytes of y from zero, by the table kernel's two slicing steps on words
// taken straight from the vector (storing y and loading its words back would wait on the
// store).
template <const SliceTables<8>& T> struct SliceFinish {
    KELDC_AVX512_CLMUL_TARGET static uint32_t step(uint32_t r, uint32_t lo, uint32_t hi)
    {
        lo ^= r;
        return T[7][lo & 0xFFu] ^ T[6][(lo >> 8) & 0xFFu] ^ T[5][(lo >> 16) & 0xFFu] ^
               T[4][lo >> 24] ^ T[3][hi & 0xFFu] ^ T[2][(hi >> 8) & 0xFFu] ^
               T[1][(hi >> 16) & 0xFFu] ^ T[0][hi >> 24];
    }
    KELDC_AVX512_CLMUL_TARGET static uint32_t run(__m128i y)
    {
        return step(step(0, static_cast<uint32_t>(_mm_cvtsi128_si32(y)),
                         static_cast<uint32_t>(_mm_extract_epi32(y, 1))),
                    static_cast<uint32_t>(_mm_extract_epi32(y, 2)),
                    static_cast<uint32_t>(_mm_extract_epi32(y, 3)));
    }
};

// The same through a kernel that reads the bytes from memory.
template <TableKernel K> struct MemoryFinish {
    KELDC_AVX512_CLMUL_TARGET static uint32_t run(__m128i y)
    {
        alignas(16) uint8_t rest[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(rest), y);
        return K(0, rest, 16);
    }
};

template <bool Msb, class Finish, class C>
KELDC_AVX512_CLMUL_TARGET uint32_t fold_kernel(const C& c, uint32_t reg, const uint8_t* p,
                                               size_t n) noexcept
{
    const __m128i rev1 = lane_reverse();
    const __m512i rev =
        _mm512_set_epi64(kRevHi, kRevLo, kRevHi, kRevLo, kRevHi, kRevLo, kRevHi, kRevLo);
    const uint8_t* const end = p + n;
    // The incoming register is XORed into the first four message bytes (for the bzip2 CRC, into
    // the top of the byte-reversed first lane).
    const __m512i r0 = Msb ? _mm512_maskz_set1_epi32(1u << 3, static_cast<int>(bswap32(reg)))
                           : _mm512_maskz_set1_epi32(1u, static_cast<int>(reg));
    __m512i x = _mm512_xor_si512(load4<Msb>(p, rev), r0);
    p += kVec;
    n -= kVec;
    // Eight accumulators for long inputs, four or two for shorter ones: a single one would
    // wait on the multiplier's latency at every step.
    if (n >= 2 * kStep)
        x = fold_wide<8, Msb>(c, x, p, n, rev);
    else if (n >= 4 * kVec)
        x = fold_wide<4, Msb>(c, x, p, n, rev);
    else if (n >= 2 * kVec)
        x = fold_wide<2, Msb>(c, x, p, n, rev);
    const __m512i k1 = k4(c.by[1]);
    for (; n >= kVec; n -= kVec, p += kVec)
        x = fold4(x, k1, load4<Msb>(p, rev));

    __m128i y = join_lanes(c, x);
    const __m128i k16 = _mm_set_epi64x(static_cast<long long>(c.lanes[2].hi),
                                       static_cast<long long>(c.lanes[2].lo));
    for (; n >= 16; n -= 16, p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (Msb) v = _mm_shuffle_epi8(v, rev1);
        y = _mm_xor_si128(fold1(y, k16), v);
    }
    if constexpr (Msb) y = _mm_shuffle_epi8(y, rev1); // back to message order
    if (n > 0) {
        // The remainder y and the last t bytes make 16 + t bytes of message: its first t bytes
        // (zero bytes in front of them change nothing) move over the 16 bytes that end the
        // input, which are the rest of y followed by the last t bytes (these lie in the input,
        // at least 64 bytes of which came before them).
        const int t = static_cast<int>(n);
        const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        __m128i head =
            _mm_shuffle_epi8(y, _mm_sub_epi8(iota, _mm_set1_epi8(static_cast<char>(16 - t))));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        __m128i tail = _mm_mask_blend_epi8(
            static_cast<__mmask16>(0xFFFFu << (16 - t)),
            _mm_shuffle_epi8(y, _mm_add_epi8(iota, _mm_set1_epi8(static_cast<char>(t)))), last);
        if constexpr (Msb) {
            head = _mm_shuffle_epi8(head, rev1);
            tail = _mm_shuffle_epi8(tail, rev1);
        }
        y = _mm_xor_si128(fold1(head, k16), tail);
        if constexpr (Msb) y = _mm_shuffle_epi8(y, rev1);
    }
    return Finish::run(y);
}

// CRC-32C with the CRC-32C instruction beside the 512-bit folding: the instruction runs on
// the integer side while the multiplier folds. A pass covers 2^j rounds of (512 + 3 * S) bytes
// laid out as four regions: the first 512 * 2^j bytes are folded in the eight accumulators, the
// other three regions of S * 2^j bytes each go through the instruction as independent streams
// starting from zero (three cover the instruction's latency). Each round does one folding step
// and S bytes of every stream. Measured on a processor with 512-bit multiplies (AMD family 1Ah),
// more streams or longer ones slow the pass: both units then wait on each other, and three
// streams of 80 bytes beside 512 folded bytes run about 1.3 times as fast as folding alone. At
// the end of the pass the folded remainder is reduced by the instruction to its region's
// register, and the four registers merge by linearity: a register followed by N bytes
// is moved over them as r * x^(8N) mod P, one carry-less product that the instruction reduces
// again (the constant x^(8N - 33) absorbs the instruction's x^32 and the one-place offset of
// reflected products). Pass sizes are powers of two so that all merge constants are known at
// compile time.
constexpr unsigned kLanes = 3;
#if defined(__x86_64__)
constexpr size_t kWord = 8;
#else
constexpr size_t kWord = 4;
#endif
constexpr size_t kStream = 80;
constexpr size_t kRound = kStep + kLanes * kStream;
// Passes of 2^j rounds for j = kMinLog..kMaxLog; below 2^kMinLog rounds the merge costs more
// than the second unit gains.
constexpr unsigned kMinLog = 2;
constexpr unsigned kMaxLog = 20; // 2^20 rounds: below 2^31 bytes
// Below this the three instruction streams alone are faster than the 512-bit folding.
constexpr size_t kHybridFoldFrom = 384;

struct Hybrid {
    // by[j][k] = x^(8 * k * S * 2^j - 33): moves a register over k stream regions of pass j.
    uint64_t by[kMaxLog + 1][kLanes + 1] = {};
    constexpr Hybrid()
    {
        for (unsigned j = kMinLog; j <= kMaxLog; ++j)
            for (unsigned k = 1; k <= kLanes; ++k)
                by[j][k] = xpow_reflected_fast(uint64_t(8) * k * (kStream << j) - 33, kPolyCrc32c);
    }
};

constexpr Hybrid kHybrid{};

KELDC_AVX512_HYBRID_TARGET inline uint32_t word(uint32_t r, const uint8_t* p)
{
    return core::Crc32cHashSse42::step_word(r, p);
}

// The register over the 16 bytes of x, from zero.
KELDC_AVX512_HYBRID_TARGET inline uint32_t reduce16(__m128i x)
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
KELDC_AVX512_HYBRID_TARGET inline uint32_t shift(uint32_t r, uint64_t k)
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

// S bytes of every stream; the streams lie `stride` bytes apart.
KELDC_AVX512_HYBRID_TARGET inline void streams(uint32_t (&s)[kLanes], const uint8_t* q,
                                               size_t stride)
{
    for (size_t i = 0; i < kStream; i += kWord) {
#pragma GCC unroll 3
        for (unsigned k = 0; k < kLanes; ++k)
            s[k] = word(s[k], q + k * stride + i);
    }
}

// One pass of 2^j rounds over kRound << j bytes.
KELDC_AVX512_HYBRID_TARGET uint32_t pass(uint32_t reg, const uint8_t* p, unsigned j) noexcept
{
    const size_t rounds = size_t(1) << j;
    const size_t stride = kStream << j;
    const uint8_t* q = p + (kStep << j);
    uint32_t s[kLanes] = {};

    __m512i a[kAcc];
    a[0] =
        _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_maskz_set1_epi32(1u, static_cast<int>(reg)));
#pragma GCC unroll 8
    for (unsigned i = 1; i < kAcc; ++i)
        a[i] = _mm512_loadu_si512(p + kVec * i);
    streams(s, q, stride);
    p += kStep;
    q += kStream;
    const __m512i ks = k4(kCastagnoli.step[kAcc]);
    for (size_t t = 1; t < rounds; ++t, p += kStep, q += kStream) {
#pragma GCC unroll 8
        for (unsigned i = 0; i < kAcc; ++i)
            a[i] = fold4(a[i], ks, _mm512_loadu_si512(p + kVec * i));
        streams(s, q, stride);
    }
    __m512i x = a[kAcc - 1];
#pragma GCC unroll 8
    for (unsigned i = 0; i + 1 < kAcc; ++i)
        x = fold4(a[i], k4(kCastagnoli.by[kAcc - 1 - i]), x);
    const __m128i y = join_lanes(kCastagnoli, x);

    const uint64_t* m = kHybrid.by[j];
    uint32_t r = shift(reduce16(y), m[kLanes]);
#pragma GCC unroll 3
    for (unsigned k = 0; k + 1 < kLanes; ++k)
        r ^= shift(s[k], m[kLanes - 1 - k]);
    return r ^ s[kLanes - 1];
}

} // namespace

uint32_t crc32_avx512(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kVec) return crc32_pclmul(reg, p, n);
    return fold_kernel<false, SliceFinish<kCrc32Tables>>(kReflected, reg, p, n);
}

uint32_t crc32_bz2_avx512(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kVec) return crc32_bz2_pclmul(reg, p, n);
    return fold_kernel<true, SliceFinish<kBz2Tables>>(kMsb, reg, p, n);
}

uint32_t crc32c_avx512(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    if (n < kVec) return crc32c_pclmul(reg, p, n);
    return fold_kernel<false, MemoryFinish<crc32c_table>>(kCastagnoli, reg, p, n);
}

uint32_t crc32c_sse42_avx512(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
    while (n >= kRound << kMinLog) {
        unsigned j = kMinLog;
        while (j < kMaxLog && n >= kRound << (j + 1))
            ++j;
        reg = pass(reg, p, j);
        p += kRound << j;
        n -= kRound << j;
    }
    // What is left after the passes is folded, or, if short, streamed. The folded remainder is
    // finished with the instruction, which this kernel may use.
    if (n >= kHybridFoldFrom)
        return fold_kernel<false, MemoryFinish<crc32c_sse42>>(kCastagnoli, reg, p, n);
    return n > 0 ? crc32c_sse42_streams(reg, p, n) : reg;
}

} // namespace kel::checksum

#endif
