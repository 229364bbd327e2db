// The inflate fast loops and the conversion of the record's tables into their entries. Each
// loop is a template, built portable and, on x86, for processors with BMI2 (flag-free shifts
// and bit-field extraction take the bits to consume and the extra bits straight from an entry).
#include "inflate/fast_loop.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/cpu.hpp"
#include "inflate/tables.hpp"

namespace kel::inflate {
namespace {

// Two-level literal/length flags and value (a primary entry of at most 10 bits or a
// sub-table entry).
constexpr uint32_t fast_ll_flags(uint32_t f, uint32_t v)
{
    const uint32_t len = f & 15u;
    if ((f & 0xF0u) == 0) return kFastLiteral | v << 16 | kFastLlIndexBits << 8 | len;
    if ((f & 0x80u) != 0)
        return len << 25 | (v + 3) << 16 | kFastDistIndexBits << 8 | (len + ((f >> 4) & 7u));
    return kFastOther;
}
// Compact literal/length entry.
constexpr uint32_t fast_ll_compact(uint32_t e)
{
    const uint32_t len = e & 15u, k = e & 0xF0u;
    if (k == 0) return kFastLiteral | (e >> 8) << 16 | kFastLlIndexBits << 8 | len;
    if (k != kFlagCompactEob && (k & 0x80u) != 0)
        return len << 25 | ((e >> 8) + 3) << 16 | kFastDistIndexBits << 8 | (len + ((e >> 4) & 7u));
    return kFastOther;
}
// Distance flags (either layout) and base; `max_len` is the longest code the entry may name
// without a sub-table.
constexpr uint32_t fast_dist(uint32_t f, uint32_t v, uint32_t max_len)
{
    const uint32_t len = f & 15u, extra = f >> 4;
    if (len > max_len || extra >= 14) return kFastOtherDist;
    return v << 16 | len << 8 | (len + extra);
}
// The conversion runs at every call that uses the fast loop, so it takes one look-up per
// entry: a template for the flag byte, to which the value is added at bit 16 (a value added
// to kFastOther or kFastOtherDist does not touch the bit the loop tests).
using FlagTemplates = std::array<uint32_t, 256>;
inline constexpr FlagTemplates kTwoLevelLlTemplates = [] {
    FlagTemplates t{};
    for (uint32_t f = 0; f < 256; ++f)
        t[f] = (f & 15u) > kRootBits ? kFastOther : fast_ll_flags(f, 0);
    return t;
}();
inline constexpr FlagTemplates kCompactLlTemplates = [] {
    FlagTemplates t{};
    for (uint32_t f = 0; f < 256; ++f)
        t[f] = fast_ll_compact(f);
    return t;
}();
template <uint32_t kMaxLen>
inline constexpr FlagTemplates kDistTemplates = [] {
    FlagTemplates t{};
    for (uint32_t f = 0; f < 256; ++f)
        t[f] = fast_dist(f, 0, kMaxLen);
    return t;
}();

// Repeats the first `n` entries (a power of two) up to `total`: the same as masking the index
// with n - 1.
constexpr void fast_repeat(uint32_t* t, uint32_t n, uint32_t total)
{
    for (; n < total; n *= 2)
        for (uint32_t i = 0; i < n; ++i)
            t[n + i] = t[i];
}

#if defined(__SSE2__)
// Eight entries at a time in 16-bit lanes: flags (low byte) and values of the record's
// entries in, the same fast entries as the templates give out.
namespace sse {

inline __m128i select(__m128i m, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

inline void store8(uint32_t* out, __m128i lo, __m128i hi)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(lo, hi));
}

// Literal/length entries; `compact` picks the layout's kinds (two-level: at most 10 bits,
// lengths 0x80..0xF0; compact: lengths 0x80..0xE0). Returns a mask with two bits per entry
// whose code length is 11.
inline uint32_t ll8(uint32_t* out, __m128i f, __m128i v, bool compact)
{
    const __m128i len = _mm_and_si128(f, _mm_set1_epi16(15));
    const __m128i k = _mm_and_si128(f, _mm_set1_epi16(0xF0));
    const __m128i extra = _mm_and_si128(_mm_srli_epi16(f, 4), _mm_set1_epi16(7));
    __m128i lit = _mm_cmpeq_epi16(k, _mm_setzero_si128());
    __m128i lng = _mm_cmpgt_epi16(k, _mm_set1_epi16(0x7F));
    if (compact) {
        lng = _mm_andnot_si128(_mm_cmpeq_epi16(k, _mm_set1_epi16(0xF0)), lng);
    } else {
        const __m128i fits = _mm_cmplt_epi16(len, _mm_set1_epi16(kRootBits + 1));
        lit = _mm_and_si128(lit, fits);
        lng = _mm_and_si128(lng, fits);
    }
    const __m128i lng_lo =
        _mm_or_si128(_mm_add_epi16(len, extra), _mm_set1_epi16(kFastDistIndexBits << 8));
    const __m128i lit_lo = _mm_or_si128(len, _mm_set1_epi16(kFastLlIndexBits << 8));
    const __m128i lo = _mm_or_si128(_mm_and_si128(lit, lit_lo), _mm_and_si128(lng, lng_lo));
    const __m128i kind = select(lit, _mm_set1_epi16(static_cast<short>(kFastLiteral >> 16)),
                                _mm_andnot_si128(lng, _mm_set1_epi16(kFastOther >> 16)));
    const __m128i lng_hi =
        _mm_and_si128(lng, _mm_or_si128(_mm_slli_epi16(len, 9), _mm_set1_epi16(3)));
    const __m128i hi = _mm_or_si128(_mm_add_epi16(v, lng_hi), kind);
    store8(out, lo, hi);
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(len, _mm_set1_epi16(kRootBits + 1))));
}

// Distance entries of codes up to `max_len` bits.
inline void dist8(uint32_t* out, __m128i f, __m128i v, uint32_t max_len)
{
    const __m128i len = _mm_and_si128(f, _mm_set1_epi16(15));
    const __m128i extra = _mm_srli_epi16(f, 4);
    const __m128i ok =
        _mm_and_si128(_mm_cmplt_epi16(len, _mm_set1_epi16(static_cast<short>(max_len + 1))),
                      _mm_cmplt_epi16(extra, _mm_set1_epi16(14)));
    const __m128i lo = select(ok, _mm_or_si128(_mm_add_epi16(len, extra), _mm_slli_epi16(len, 8)),
                              _mm_set1_epi16(static_cast<short>(kFastOtherDist)));
    store8(out, lo, v);
}

inline __m128i bytes8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}
inline __m128i words8(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace sse
#endif

// The fast entries of the two-level tables. An 11-bit index whose primary entry leads to a
// sub-table of one more bit takes that sub-table's entry, which depends on bit 10 only.
constexpr void two_level_entries(const uint8_t* t, FastTables& out)
{
    // Primary entries that lead to an 11-bit sub-table.
    auto take_sub_table = [&](uint32_t i) {
        const uint32_t v = t[kLlPrimaryValues + i];
        const uint32_t s0 = (2 * v) & 511u, s1 = (2 * v + 1) & 511u;
        out.ll[i] = fast_ll_flags(t[kLlSecondaryFlags + s0], t[kLlSecondaryValues + s0]);
        out.ll[i + 1024] = fast_ll_flags(t[kLlSecondaryFlags + s1], t[kLlSecondaryValues + s1]);
    };
#if defined(__SSE2__)
    if (!std::is_constant_evaluated()) {
        for (uint32_t i = 0; i < (1u << kRootBits); i += 8) {
            uint32_t sub = sse::ll8(out.ll + i, sse::bytes8(t + kLlPrimaryFlags + i),
                                    sse::bytes8(t + kLlPrimaryValues + i), false);
            std::memcpy(out.ll + 1024 + i, out.ll + i, 32);
            for (; sub != 0; sub &= sub - 1) {
                take_sub_table(i + static_cast<uint32_t>(std::countr_zero(sub)) / 2);
                sub &= sub - 1; // two mask bits per entry
            }
            sse::dist8(out.dist + i, sse::bytes8(t + kDistPrimaryFlags + i),
                       sse::words8(t + kDistPrimaryValues + 2 * i), kRootBits);
        }
        return;
    }
#endif
    {
        for (uint32_t i = 0; i < (1u << kRootBits); ++i) {
            const uint32_t e = kTwoLevelLlTemplates[t[kLlPrimaryFlags + i]] +
                               (uint32_t{t[kLlPrimaryValues + i]} << 16);
            out.ll[i] = e;
            out.ll[i + 1024] = e;
        }
        for (uint32_t i = 0; i < (1u << kRootBits); ++i) {
            const uint32_t v =
                t[kDistPrimaryValues + 2 * i] | uint32_t{t[kDistPrimaryValues + 2 * i + 1]} << 8;
            out.dist[i] = kDistTemplates<kRootBits>[t[kDistPrimaryFlags + i]] + (v << 16);
        }
    }
    for (uint32_t i = 0; i < (1u << kRootBits); ++i)
        if ((t[kLlPrimaryFlags + i] & 15u) == kRootBits + 1) take_sub_table(i);
}

// The fast entries of the compact tables (2^ll_bits and 2^dist_bits, repeated to full size).
constexpr void compact_entries(const uint8_t* t, uint32_t ll_bits, uint32_t dist_bits,
                               FastTables& out)
{
    const uint32_t nll = 1u << ll_bits, nd = 1u << dist_bits;
    const uint8_t* d = t + 2 * nll;
    const uint8_t* base = d + kCompactDistBaseGap;
    uint32_t i = 0, j = 0;
#if defined(__SSE2__)
    if (!std::is_constant_evaluated()) {
        for (; i + 8 <= nll; i += 8) {
            const __m128i e = sse::words8(t + 2 * i);
            sse::ll8(out.ll + i, _mm_and_si128(e, _mm_set1_epi16(0xFF)), _mm_srli_epi16(e, 8),
                     true);
        }
        for (; j + 8 <= nd; j += 8)
            sse::dist8(out.dist + j, sse::bytes8(d + j), sse::words8(base + 2 * j), 15);
    }
#endif
    for (; i < nll; ++i)
        out.ll[i] = kCompactLlTemplates[t[2 * i]] + (uint32_t{t[2 * i + 1]} << 16);
    fast_repeat(out.ll, nll, kFastLlEntries);
    for (; j < nd; ++j)
        out.dist[j] =
            kDistTemplates<15>[d[j]] + ((base[2 * j] | uint32_t{base[2 * j + 1]} << 8) << 16);
    fast_repeat(out.dist, nd, kFastDistEntries);
}
// The code length of a length entry; 16 or more for any other (without a branch).
constexpr uint32_t length_code(uint32_t e)
{
    return ((e >> 25) & 15u) | uint32_t{(e & (kFastLiteral | kFastOther)) != 0} << 4;
}
// The pair of the literal entry e (code length l) and the length entry n after it.
constexpr uint32_t pair_entry(uint32_t e, uint32_t n)
{
    const uint32_t l = e & 15u;
    return kFastPair | (l + length_code(n)) << 25 | (n & (kFastLengthMask << 16)) |
           kFastDistIndexBits << 8 | (l + (n & 0xFFu));
}
// same[2^m + j] (m = 1..10): every entry whose low m bits are j is equal. same[0] and same[1]
// are 0, and three bytes of padding follow for reads four bytes wide.
using SameTable = uint8_t[kFastLlEntries + 4];

// The pairing of the indices below `top`, from the top down, so that the entries a pair looks
// at (lower indices) are still single. pair_literal is zero where no pair is.
void pair_below(uint32_t* ll, uint8_t* pair_literal, const SameTable& same, uint32_t top) noexcept
{
    for (uint32_t i = top; i-- > 1;) {
        const uint32_t e = ll[i];
        if (!(e & kFastLiteral)) continue;
        const uint32_t l = e & 15u, known = kFastLlIndexBits - l;
        if (l == 0 || l >= kFastLlIndexBits) continue;
        const uint32_t j = i >> l, n = ll[j];
        if (length_code(n) > known || !same[(1u << known) + j]) continue;
        ll[i] = pair_entry(e, n);
        pair_literal[i] = static_cast<uint8_t>(e >> 16);
    }
}

#if defined(__x86_64__)
// The same pairing, sixteen indices a step from the top down to index 16: a step's indices
// look at entries below index 16 * k / 2 + 8, so below the step's own, which stay single until
// the step stores them. Indices 15..1 go the scalar way.
[[gnu::target("avx512f,avx512bw,avx512vl")]] void pair_avx512(uint32_t* ll, uint8_t* pair_literal,
                                                              const SameTable& same) noexcept
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i fifteen = _mm512_set1_epi32(15);
    const __m512i one = _mm512_set1_epi32(1);
    // Masked forms with every lane on: the plain ones start from an "undefined" vector that
    // -Wuninitialized flags.
    constexpr __mmask16 all = 0xFFFF;
    for (uint32_t i0 = kFastLlEntries - 16; i0 >= 16; i0 -= 16) {
        const __m512i idx = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(i0)), lanes);
        const __m512i e = _mm512_loadu_si512(ll + i0);
        const __m512i l = _mm512_and_si512(e, fifteen);
        const __m512i known =
            _mm512_and_si512(_mm512_sub_epi32(_mm512_set1_epi32(kFastLlIndexBits), l), fifteen);
        const __m512i j = _mm512_maskz_srlv_epi32(all, idx, l);
        const __m512i n = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), all, j, ll, 4);
        const __mmask16 other = _mm512_test_epi32_mask(
            n, _mm512_set1_epi32(static_cast<int>(kFastLiteral | kFastOther)));
        const __m512i c = _mm512_mask_blend_epi32(
            other, _mm512_and_si512(_mm512_maskz_srli_epi32(all, n, 25), fifteen),
            _mm512_set1_epi32(16));
        const __m512i at =
            _mm512_and_si512(_mm512_add_epi32(_mm512_maskz_sllv_epi32(all, one, known), j),
                             _mm512_set1_epi32(kFastLlEntries - 1));
        const __m512i sm = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), all, at, same, 1);
        __mmask16 pair =
            _mm512_test_epi32_mask(e, _mm512_set1_epi32(static_cast<int>(kFastLiteral)));
        pair &= _mm512_cmplt_epu32_mask(_mm512_sub_epi32(l, one),
                                        _mm512_set1_epi32(kFastLlIndexBits - 1));
        pair &= _mm512_cmple_epu32_mask(c, known);
        pair &= _mm512_test_epi32_mask(sm, _mm512_set1_epi32(0xFF));
        const __m512i p = _mm512_or_si512(
            _mm512_or_si512(_mm512_maskz_slli_epi32(all, _mm512_add_epi32(l, c), 25),
                            _mm512_and_si512(n, _mm512_set1_epi32(kFastLengthMask << 16))),
            _mm512_add_epi32(
                _mm512_add_epi32(l, _mm512_and_si512(n, _mm512_set1_epi32(0xFF))),
                _mm512_set1_epi32(static_cast<int>(kFastPair | kFastDistIndexBits << 8))));
        _mm512_storeu_si512(ll + i0, _mm512_mask_blend_epi32(pair, e, p));
        const __m512i bytes = _mm512_maskz_and_epi32(pair, _mm512_maskz_srli_epi32(all, e, 16),
                                                     _mm512_set1_epi32(0xFF));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pair_literal + i0),
                         _mm512_maskz_cvtepi32_epi8(all, bytes));
    }
    pair_below(ll, pair_literal, same, 16);
}
#endif

// Pairs a literal with the length that follows it where the index holds both codes (the
// length's extra bits come from the bit buffer, as for a length alone). A pair stands for what the
// single entries decode only if the length's entry is the same whatever the index bits the literal
// leaves unknown (always so for tables the builder made). The pass costs about as much as
// decoding a few hundred symbols, so it runs only when a sample of the indices says that one
// look-up in fourteen or more would find a pair.
void pair_literals(FastTables& f) noexcept
{
    uint32_t* const ll = f.ll;
    f.pairs = false;
    // 256 indices spread over all bit patterns (an odd step visits every index once), counted
    // without a branch on each entry's kind. The same sample tells how often a match is longer
    // than 32 bytes.
    constexpr uint32_t kSamples = 256, kStep = 1237;
    uint32_t hits = 0, lengths = 0, long_lengths = 0;
    for (uint32_t k = 0, i = 0; k < kSamples; ++k, i = (i + kStep) & (kFastLlEntries - 1)) {
        const uint32_t e = ll[i], l = e & 15u;
        const uint32_t is_length = uint32_t{length_code(e) < 16};
        lengths += is_length;
        long_lengths += is_length & uint32_t{((e >> 16) & kFastLengthMask) > 32};
        const uint32_t n = ll[i >> l];
        hits += (e >> 31) & uint32_t{l < kFastLlIndexBits} &
                uint32_t{length_code(n) <= kFastLlIndexBits - l};
    }
    // 64-byte heads pay from one sampled length in sixteen over 32 bytes (an eighth left most
    // of source code's blocks on 32-byte heads and a branch that often goes the other way).
    f.long_copies = long_lengths * 16 >= lengths && lengths != 0;
    if (hits * 14 < kSamples) return;
    f.pairs = true;
    // The loop reads a byte here for every length; only pairs keep it.
    std::memset(f.pair_literal, 0, sizeof f.pair_literal);

    SameTable same;
    std::memset(same, 0, 2);
    std::memset(same + kFastLlEntries, 0, 4);
    {
        const uint32_t m = kFastLlIndexBits - 1, half = 1u << m;
        for (uint32_t j = 0; j < half; ++j)
            same[half + j] = ll[j] == ll[j + half];
    }
    for (uint32_t m = kFastLlIndexBits - 2; m >= 1; --m) {
        const uint32_t half = 1u << m;
        for (uint32_t j = 0; j < half; ++j)
            same[half + j] = static_cast<uint8_t>(same[2 * half + j] & same[2 * half + j + half] &
                                                  (ll[j] == ll[j + half]));
    }
#if defined(__x86_64__)
    if (core::cpu_has(core::kAvx512)) {
        pair_avx512(ll, f.pair_literal, same);
        return;
    }
#endif
    pair_below(ll, f.pair_literal, same, kFastLlEntries);
}

// Entries the fast tables do not give, decoded from the record's tables as the step machine
// decodes them (needs 15 valid bits). The distance comes back as a fast entry, or
// kFastOtherDist for an invalid code.
[[gnu::noinline]] inline Code litlen_code_slow(const Layout& L, uint64_t bb)
{
    return litlen_code(L, bb);
}
[[gnu::noinline]] inline uint32_t dist_entry_slow(const Layout& L, uint64_t bb)
{
    const Code d = dist_code(L, bb);
    return d.kind == kBad ? kFastOtherDist : d.value << 16 | d.len << 8 | (d.len + d.extra);
}

// Takes a literal/length code that the fast tables leave to the record's tables: a literal is
// written and consumed, the end-of-block code is consumed, and a length is consumed with its
// extra bits and given in `length`. Any other code is left in the bit buffer for the step
// machine. `bb` is the bit buffer that `consume` shifts.
template <class Consume>
[[gnu::always_inline]] inline Kind take_slow_litlen(const Layout& L, const uint64_t& bb,
                                                    Consume&& consume, uint8_t*& out,
                                                    uint32_t& length)
{
    const Code c = litlen_code_slow(L, bb);
    if (c.kind == kLiteral) {
        *out++ = static_cast<uint8_t>(c.value);
        consume(c.len);
    } else if (c.kind == kEob) {
        consume(c.len);
    } else if (c.kind == kLength) {
        consume(c.len);
        length = c.value + 3 + static_cast<uint32_t>(bb & low_bits(c.extra));
        consume(c.extra);
    }
    return c.kind;
}

// Low bits of the bit buffer, portable form: the count is in the low 6 bits of `n`.
// `field`: the index that follows a literal or length entry `e` (its low 16 bits are the bits
// to skip and the index width, kWidth).
struct BitsPortable {
    static uint64_t low(uint64_t x, uint32_t n) { return x & ((uint64_t{1} << (n & 63u)) - 1); }
    template <uint32_t kWidth> static uint64_t field(uint64_t x, uint32_t e)
    {
        return (x >> (e & 63u)) & ((uint64_t{1} << kWidth) - 1);
    }
    // The same with the width the entry names (10 or 11 bits, or 0).
    static uint64_t own_field(uint64_t x, uint32_t e)
    {
        return (x >> (e & 63u)) & ((uint64_t{1} << ((e >> 8) & 15u)) - 1);
    }
};

// Where the loop finds its entries: the derived full-size tables (one base register for both:
// the distance entries follow the literal/length ones), or the record's tables through the
// flag templates, one entry at a time.
struct DerivedEntries {
    const uint32_t* t;
    explicit DerivedEntries(const FastJob& j) : t(j.fast->dist) {}
    uint32_t lit(uint64_t bb) const { return t[kFastDistEntries + (bb & (kFastLlEntries - 1))]; }
    // The entry after the literal `e` at the head of `bb`: one extraction instead of a shift
    // and a mask, which shortens the chain from one literal to the next.
    template <class Bits> uint32_t lit_after(uint64_t bb, uint32_t e) const
    {
        return t[kFastDistEntries + Bits::template field<kFastLlIndexBits>(bb, e)];
    }
    template <class Bits> uint32_t dist_after(uint64_t bb, uint32_t e) const
    {
        return t[Bits::template field<kFastDistIndexBits>(bb, e)];
    }
    uint32_t dist(uint64_t bb) const { return t[bb & (kFastDistEntries - 1)]; }
};
static_assert(offsetof(FastTables, ll) == sizeof(uint32_t) * kFastDistEntries);
struct TwoLevelEntries {
    const uint8_t* t;
    explicit TwoLevelEntries(const FastJob& j) : t(j.lay.t) {}
    uint32_t lit(uint64_t bb) const
    {
        const uint32_t i = static_cast<uint32_t>(bb) & 1023u;
        return kTwoLevelLlTemplates[t[kLlPrimaryFlags + i]] +
               (uint32_t{t[kLlPrimaryValues + i]} << 16);
    }
    uint32_t dist(uint64_t bb) const
    {
        const uint32_t i = static_cast<uint32_t>(bb) & 1023u;
        return kDistTemplates<kRootBits>[t[kDistPrimaryFlags + i]] +
               (get16(t + kDistPrimaryValues + 2 * i) << 16);
    }
    template <class> uint32_t lit_after(uint64_t bb, uint32_t e) const
    {
        return lit(bb >> (e & 63u));
    }
    template <class> uint32_t dist_after(uint64_t bb, uint32_t e) const
    {
        return dist(bb >> (e & 63u));
    }
};
struct CompactEntries {
    const uint8_t* t;
    const uint8_t* d;
    uint32_t ll_mask, dist_mask;
    explicit CompactEntries(const FastJob& j)
        : t(j.lay.t), d(j.lay.t + 2 * (j.lay.ll_mask + 1)), ll_mask(j.lay.ll_mask),
          dist_mask(j.lay.dist_mask)
    {
    }
    uint32_t lit(uint64_t bb) const
    {
        const uint32_t e = get16(t + 2 * (static_cast<uint32_t>(bb) & ll_mask));
        return kCompactLlTemplates[e & 0xFFu] + ((e >> 8) << 16);
    }
    uint32_t dist(uint64_t bb) const
    {
        const uint32_t i = static_cast<uint32_t>(bb) & dist_mask;
        return kDistTemplates<15>[d[i]] + (get16(d + kCompactDistBaseGap + 2 * i) << 16);
    }
    template <class> uint32_t lit_after(uint64_t bb, uint32_t e) const
    {
        return lit(bb >> (e & 63u));
    }
    template <class> uint32_t dist_after(uint64_t bb, uint32_t e) const
    {
        return dist(bb >> (e & 63u));
    }
};

// The tight shape's loop (and, with kTight false, a wide one over any source of entries). The
// bit count `bc` is exact in its low byte only: whole entries are
// subtracted from it, and their low byte is the number of bits consumed. Each refill leaves
// 64 stream bits in the buffer (56..63 of them counted), so a round may look up an entry in
// bits it has not counted yet: they are the stream's next bits all the same.
// kTight: the destination may end anywhere, so each literal and match checks the room.
template <class Bits, bool kTight, class Entries>
[[gnu::always_inline]] inline FastStop fast_body(FastJob& job)
{
    const Entries tab(job);
    const uint8_t* in = job.in;
    // The caller checked the margins. The tight shape checks the source before each refill
    // instead, so that it runs down to the last 8 bytes.
    const uint8_t* const in_limit = job.in_end - (kTight ? 8 : kFastInMargin);
    uint64_t bb = job.bb;
    uint32_t bc = job.bc;
    uint8_t* out = job.out;
    uint8_t* const out_end = job.out_end;
    uint8_t* const out_limit = kTight ? out_end - 1 : out_end - kFastOutMargin;
    // Bytes before `out` that distances may reach: out - origin (as integers, since the
    // origin may lie before the buffer).
    const uintptr_t origin = reinterpret_cast<uintptr_t>(job.out_start) - job.base_hist;
    FastStop why = FastStop::kLow;

    // Refill to 56..63 counted bits with one unaligned load; needs 8 source bytes.
    auto refill = [&] {
        bb |= load64(in) << (bc & 63u);
        in += 7 - ((bc & 63u) >> 3);
        bc |= 56;
    };
    auto consume = [&](uint32_t e) {
        bb >>= e & 63u;
        bc -= e;
    };

    // At the top of each round the buffer holds 56 or more counted bits and `e` is the entry
    // of the symbol at its head. A match round takes at most 15 + 7 + 15 + 13 bits.
    refill();
    uint32_t e = tab.lit(bb);
    while ((kTight || in <= in_limit) && out <= out_limit) {
        if (e & kFastLiteral) {
            // Up to three literals of at most 15 bits each: 19 or more stream bits remain for
            // the next look-up, then a refill.
            // The next entry is looked up from the bits before the literal is consumed.
            auto literal = [&] {
                const uint32_t next = tab.template lit_after<Bits>(bb, e);
                consume(e);
                *out++ = static_cast<uint8_t>(e >> 16);
                e = next;
            };
            literal();
            if (kTight && out == out_end) break;
            if (e & kFastLiteral) {
                literal();
                if (kTight && out == out_end) break;
                if (e & kFastLiteral) {
                    literal();
                    if (kTight && out == out_end) break;
                }
            }
            if (kTight && in > in_limit) break;
            refill();
            // A length after the literals goes on in the same round: the margins cover three
            // literals, a match and two refills.
            if (e & kFastLiteral) continue;
        }

        // A length, the end of the block, a sub-table entry or an invalid code.
        const uint64_t sym_bb = bb;
        const uint32_t sym_bc = bc;
        uint32_t length, d;
        if (!(e & (kFastOther | kFastPair))) [[likely]] {
            d = tab.template dist_after<Bits>(bb, e);
            length = ((e >> 16) & kFastLengthMask) +
                     static_cast<uint32_t>(Bits::low(bb, e) >> ((e >> 25) & 15u));
            consume(e);
        } else {
            const Kind k = take_slow_litlen(job.lay, bb, consume, out, length);
            if (k == kLiteral) {
                e = tab.lit(bb);
                if (kTight && in > in_limit) break;
                refill();
                continue;
            }
            if (k != kLength) {
                why = k == kEob ? FastStop::kEob : FastStop::kSlow;
                break;
            }
            d = tab.dist(bb);
        }

        // The length took 22 bits at most: 34 or more remain for the distance and its extra
        // bits. The source pointer stays where the symbol began until the refill below.
        if (d & kFastOtherDist) [[unlikely]] {
            d = dist_entry_slow(job.lay, bb);
            if (d & kFastOtherDist) {
                bb = sym_bb;
                bc = sym_bc;
                why = FastStop::kSlow;
                break;
            }
        }
        const uint32_t dist =
            (d >> 16) + static_cast<uint32_t>(Bits::low(bb, d) >> ((d >> 8) & 63u));
        consume(d);
        // 14 or more stream bits remain: look up the next symbol before the copy.
        const uint32_t next = tab.lit(bb);

        const uintptr_t hist = reinterpret_cast<uintptr_t>(out) - origin;
        const size_t room = static_cast<size_t>(out_end - out);
        // dist - 1 wraps for a distance of 0, which is invalid.
        if (uintptr_t{dist} - 1 < hist && (!kTight || room >= size_t{length} + 32)) [[likely]] {
            copy_match(out, length, dist);
            out += length;
        } else {
            if (dist == 0 ||
                (dist > hist && (job.window == nullptr || dist - hist > job.window_size))) {
                bb = sym_bb;
                bc = sym_bc;
                why = FastStop::kSlow;
                break;
            }
            if (kTight && length > room) {
                // The step machine copies what fits and keeps the rest for the next call.
                job.match_len = length;
                job.match_dist = dist;
                why = FastStop::kMatch;
                break;
            }
            // Exact copies: the match starts in the ring (the rest, if any, follows from the
            // buffer's start), or it ends too near the end of the destination for wide stores.
            uint8_t* const end = out + length;
            if (dist > hist)
                out = copy_from_ring(out, length, static_cast<uint32_t>(dist - hist), job.window,
                                     job.window_size, job.win_idx);
            for (; out < end; ++out)
                *out = *(out - dist);
        }
        e = next;
        if (kTight && in > in_limit) break;
        refill();
    }
    job.in = in;
    job.bb = bb;
    job.bc = bc & 0xFFu;
    job.out = out;
    return why;
}

// The wide shape over the derived tables, one symbol a round. The bit buffer is refilled after
// every symbol, so that each round starts with 56 or more counted bits; the round's first step
// reads both entries that may follow the one at the head (the next literal/length entry if it
// is a literal, the distance entry if it is a length) before the branch on its kind, so that
// when the branch goes the unexpected way the entry the other side needs is already on its way.
// kPairs: the tables hold pairs. kLong: matches of distance 16 or more copy their first 64
// bytes at once.
template <class Bits, bool kPairs, bool kLong>
[[gnu::always_inline]] inline FastStop wide_body(FastJob& job)
{
    const uint32_t* const t = job.fast->dist;
    const uint32_t* const ll = job.fast->ll;
    const uint8_t* in = job.in;
    const uint8_t* const in_limit = job.in_end - kFastInMargin;
    uint64_t bb = job.bb;
    uint32_t bc = job.bc;
    uint8_t* out = job.out;
    uint8_t* const out_limit = job.out_end - (kFastOutMargin + (kLong ? 32 : 0));
    const uintptr_t origin = reinterpret_cast<uintptr_t>(job.out_start) - job.base_hist;
    FastStop why = FastStop::kLow;

    auto refill = [&] {
        bb |= load64(in) << (bc & 63u);
        in += 7 - ((bc & 63u) >> 3);
        bc |= 56;
    };
    auto consume = [&](uint32_t e) {
        bb >>= e & 63u;
        bc -= e;
    };

    refill();
    uint64_t at = bb & (kFastLlEntries - 1); // the index of e
    uint32_t e = ll[at];
    while (in <= in_limit && out <= out_limit) {
        // A literal entry names an 11-bit field and a length entry a 10-bit one: the distance
        // entry read with a literal's field is not used, and stays inside the tables.
        const uint64_t field = Bits::own_field(bb, e);
        uint32_t next = ll[field];
        uint32_t d = t[field];
        asm("" : "+r"(next), "+r"(d)); // both reads stay ahead of the branch
        if (e & kFastLiteral) {
            consume(e);
            *out++ = static_cast<uint8_t>(e >> 16);
            e = next;
            at = field;
            refill();
            continue;
        }

        const uint64_t sym_bb = bb;
        const uint32_t sym_bc = bc;
        uint8_t* const sym_out = out;
        uint32_t length;
        if (!(e & kFastOther)) [[likely]] {
            // A pair's literal goes out first (for a length alone the byte is overwritten).
            if constexpr (kPairs) {
                *out = job.fast->pair_literal[at];
                out += (e >> 29) & 1u;
            }
            length = ((e >> 16) & kFastLengthMask) +
                     static_cast<uint32_t>(Bits::low(bb, e) >> ((e >> 25) & 15u));
            consume(e);
        } else {
            const Kind k = take_slow_litlen(job.lay, bb, consume, out, length);
            if (k == kLiteral) {
                at = bb & (kFastLlEntries - 1);
                e = ll[at];
                refill();
                continue;
            }
            if (k != kLength) {
                why = k == kEob ? FastStop::kEob : FastStop::kSlow;
                break;
            }
            d = t[bb & (kFastDistEntries - 1)];
        }
        if (d & kFastOtherDist) [[unlikely]] {
            d = dist_entry_slow(job.lay, bb);
            if (d & kFastOtherDist) {
                bb = sym_bb;
                bc = sym_bc;
                out = sym_out;
                why = FastStop::kSlow;
                break;
            }
        }
        const uint32_t dist =
            (d >> 16) + static_cast<uint32_t>(Bits::low(bb, d) >> ((d >> 8) & 63u));
        consume(d);
        at = bb & (kFastLlEntries - 1);
        next = ll[at];

        const uintptr_t hist = reinterpret_cast<uintptr_t>(out) - origin;
        if (uintptr_t{dist} - 1 < hist) [[likely]] {
            if (kLong && dist >= 16) {
                copy_far<64>(out, out - dist, length);
            } else {
                copy_match(out, length, dist);
            }
            out += length;
        } else {
            if (dist == 0 || job.window == nullptr || dist - hist > job.window_size) {
                bb = sym_bb;
                bc = sym_bc;
                out = sym_out;
                why = FastStop::kSlow;
                break;
            }
            uint8_t* const end = out + length;
            out = copy_from_ring(out, length, static_cast<uint32_t>(dist - hist), job.window,
                                 job.window_size, job.win_idx);
            for (; out < end; ++out)
                *out = *(out - dist);
        }
        e = next;
        refill();
    }
    job.in = in;
    job.bb = bb;
    job.bc = bc & 0xFFu;
    job.out = out;
    return why;
}

struct BitsBmi2 {
    // bzhi reads the bit count from the low byte of `n`.
    [[gnu::target("bmi2")]] static uint64_t low(uint64_t x, uint32_t n)
    {
#if defined(__x86_64__)
        return _bzhi_u64(x, n);
#else
        return BitsPortable::low(x, n);
#endif
    }
    // bextr takes the start from bits 0..7 and the width from bits 8..15 of `e`.
    template <uint32_t kWidth>
    [[gnu::target("bmi,bmi2")]] static uint64_t field(uint64_t x, uint32_t e)
    {
#if defined(__x86_64__)
        return __bextr_u64(x, e);
#else
        return BitsPortable::field<kWidth>(x, e);
#endif
    }
    [[gnu::target("bmi,bmi2")]] static uint64_t own_field(uint64_t x, uint32_t e)
    {
#if defined(__x86_64__)
        return __bextr_u64(x, e);
#else
        return BitsPortable::own_field(x, e);
#endif
    }
};

} // namespace

constexpr FastTables kFixedFast = [] {
    FastTables f{};
    two_level_entries(make_fixed_tables().data(), f);
    return f;
}();

void convert_two_level(const uint8_t* t, bool pairs, FastTables& out) noexcept
{
    two_level_entries(t, out);
    out.pairs = out.long_copies = false;
    if (pairs) pair_literals(out);
}
void convert_compact(const uint8_t* t, uint32_t ll_bits, uint32_t dist_bits, bool pairs,
                     FastTables& out) noexcept
{
    compact_entries(t, ll_bits, dist_bits, out);
    out.pairs = out.long_copies = false;
    if (pairs) pair_literals(out);
}

namespace {

// Each shape and source of entries is a function of its own, so that each gets its own register
// allocation and layout.
template <class Bits, bool kTight, class Entries>
[[gnu::noinline, gnu::flatten, gnu::aligned(64)]] FastStop fast_portable(FastJob& j) noexcept
{
    return fast_body<Bits, kTight, Entries>(j);
}
template <bool kPairs, bool kLong>
[[gnu::noinline, gnu::flatten, gnu::aligned(64)]] FastStop fast_portable_wide(FastJob& j) noexcept
{
    return wide_body<BitsPortable, kPairs, kLong>(j);
}
// The wide loop for what the tables say.
template <template <bool, bool> class Loop> FastStop wide_for(FastJob& j) noexcept
{
    if (j.fast->pairs)
        return j.fast->long_copies ? Loop<true, true>::run(j) : Loop<true, false>::run(j);
    return j.fast->long_copies ? Loop<false, true>::run(j) : Loop<false, false>::run(j);
}
template <bool kPairs, bool kLong> struct PortableWide {
    static FastStop run(FastJob& j) noexcept { return fast_portable_wide<kPairs, kLong>(j); }
};
template <class Bits> FastStop fast_shape(FastJob& j, FastShape s) noexcept
{
    if (s == FastShape::kWide) return wide_for<PortableWide>(j);
    if (j.fast != nullptr) return fast_portable<Bits, true, DerivedEntries>(j);
    if (j.lay.compact) return fast_portable<Bits, true, CompactEntries>(j);
    return fast_portable<Bits, true, TwoLevelEntries>(j);
}
#if defined(__x86_64__) || defined(__i386__)
template <class Bits, bool kTight, class Entries>
[[gnu::target("bmi,bmi2"), gnu::noinline, gnu::flatten, gnu::aligned(64)]] FastStop
fast_bmi2(FastJob& j) noexcept
{
    return fast_body<Bits, kTight, Entries>(j);
}
template <bool kPairs, bool kLong>
[[gnu::target("bmi,bmi2"), gnu::noinline, gnu::flatten, gnu::aligned(64)]] FastStop
fast_bmi2_wide(FastJob& j) noexcept
{
    return wide_body<BitsBmi2, kPairs, kLong>(j);
}
template <bool kPairs, bool kLong> struct Bmi2Wide {
    static FastStop run(FastJob& j) noexcept { return fast_bmi2_wide<kPairs, kLong>(j); }
};
#endif

} // namespace

FastStop fast_loop_portable(FastJob& j, FastShape shape) noexcept
{
    return fast_shape<BitsPortable>(j, shape);
}
#if defined(__x86_64__) || defined(__i386__)
FastStop fast_loop_bmi2(FastJob& j, FastShape shape) noexcept
{
    if (shape == FastShape::kWide) return wide_for<Bmi2Wide>(j);
    if (j.fast != nullptr) return fast_bmi2<BitsBmi2, true, DerivedEntries>(j);
    if (j.lay.compact) return fast_bmi2<BitsBmi2, true, CompactEntries>(j);
    return fast_bmi2<BitsBmi2, true, TwoLevelEntries>(j);
}
#endif

} // namespace kel::inflate
