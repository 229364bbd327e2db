// The inflate fast loop: decodes whole symbols while the source and the destination have ample
// margins, so that no symbol needs a bounds check of its own. It reads 32-bit entries that the
// decoder derives from the record's tables at the start of a call (one look-up gives the kind,
// the bits to consume, the length or distance base and the extra-bit count); entries it cannot
// take (longer codes, end of block, invalid codes) send it to the record's tables.
// The body is a template instantiated by the portable build and by the BMI2 kernel
// (x86/decode_bmi2.cpp); both give identical results.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "inflate/tables.hpp"

namespace kel::inflate {

// Literal/length entries. Literal: kFastLiteral | byte << 16 | code length. Length:
// base length << 16 | code length << 8 | (code length + extra bits). Anything else has
// kFastOther set (and bit 31 clear). Distance entries: base (or exact) distance << 16 | code
// length << 8 | (code length + extra bits), or anything with kFastOtherDist set. In every
// literal, length and distance entry the low byte is the number of bits consumed.
inline constexpr uint32_t kFastLiteral = 1u << 31;
inline constexpr uint32_t kFastOther = 1u << 30;
inline constexpr uint32_t kFastOtherDist = 1u << 15;
inline constexpr uint32_t kFastLlEntries = 1u << kCompactMaxLlBits; // 2048
inline constexpr uint32_t kFastDistEntries = 1u << kRootBits;       // 1024

// Two-level literal/length flags and value (a primary entry of at most 10 bits or a
// sub-table entry).
constexpr uint32_t fast_ll_flags(uint32_t f, uint32_t v)
{
    const uint32_t len = f & 15u;
    if ((f & 0xF0u) == 0) return kFastLiteral | v << 16 | len;
    if ((f & 0x80u) != 0) return (v + 3) << 16 | len << 8 | (len + ((f >> 4) & 7u));
    return kFastOther;
}
// Compact literal/length entry.
constexpr uint32_t fast_ll_compact(uint32_t e)
{
    const uint32_t len = e & 15u, k = e & 0xF0u;
    if (k == 0) return kFastLiteral | (e >> 8) << 16 | len;
    if (k != kFlagCompactEob && (k & 0x80u) != 0) return ((e >> 8) + 3) << 16 | len << 8 | (len + ((e >> 4) & 7u));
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

// Full-size tables: the literal/length table is indexed by the low 11 bits of the bit buffer and
// the distance table by the low 10, whatever the layout, so that the loop masks with constants.
struct FastTables {
    uint32_t ll[kFastLlEntries];
    uint32_t dist[kFastDistEntries];
};

// The conversion runs at every call that uses the fast loop, so it takes one look-up per
// entry: a template for the flag byte, to which the value is added at bit 16 (a value added
// to kFastOther or kFastOtherDist does not touch the bit the loop tests).
using FlagTemplates = std::array<uint32_t, 256>;
inline constexpr FlagTemplates kTwoLevelLlTemplates = [] {
    FlagTemplates t{};
    for (uint32_t f = 0; f < 256; ++f) t[f] = (f & 15u) > kRootBits ? kFastOther : fast_ll_flags(f, 0);
    return t;
}();
inline constexpr FlagTemplates kCompactLlTemplates = [] {
    FlagTemplates t{};
    for (uint32_t f = 0; f < 256; ++f) t[f] = fast_ll_compact(f);
    return t;
}();
template <uint32_t kMaxLen>
inline constexpr FlagTemplates kDistTemplates = [] {
    FlagTemplates t{};
    for (uint32_t f = 0; f < 256; ++f) t[f] = fast_dist(f, 0, kMaxLen);
    return t;
}();

// Repeats the first `n` entries (a power of two) up to `total`: the same as masking the index
// with n - 1.
constexpr void fast_repeat(uint32_t* t, uint32_t n, uint32_t total)
{
    for (; n < total; n *= 2)
        for (uint32_t i = 0; i < n; ++i) t[n + i] = t[i];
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
    const __m128i lng_lo = _mm_or_si128(_mm_add_epi16(len, extra), _mm_slli_epi16(len, 8));
    const __m128i lo = _mm_or_si128(_mm_and_si128(lit, len), _mm_and_si128(lng, lng_lo));
    const __m128i kind = select(lit, _mm_set1_epi16(static_cast<short>(kFastLiteral >> 16)),
                                _mm_andnot_si128(lng, _mm_set1_epi16(kFastOther >> 16)));
    const __m128i hi = _mm_or_si128(_mm_add_epi16(v, _mm_and_si128(lng, _mm_set1_epi16(3))), kind);
    store8(out, lo, hi);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(len, _mm_set1_epi16(kRootBits + 1))));
}

// Distance entries of codes up to `max_len` bits.
inline void dist8(uint32_t* out, __m128i f, __m128i v, uint32_t max_len)
{
    const __m128i len = _mm_and_si128(f, _mm_set1_epi16(15));
    const __m128i extra = _mm_srli_epi16(f, 4);
    const __m128i ok = _mm_and_si128(_mm_cmplt_epi16(len, _mm_set1_epi16(static_cast<short>(max_len + 1))),
                                     _mm_cmplt_epi16(extra, _mm_set1_epi16(14)));
    const __m128i lo = select(ok, _mm_or_si128(_mm_add_epi16(len, extra), _mm_slli_epi16(len, 8)),
                              _mm_set1_epi16(static_cast<short>(kFastOtherDist)));
    store8(out, lo, v);
}

inline __m128i bytes8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i words8(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

} // namespace sse
#endif

// The fast entries of the two-level tables. An 11-bit index whose primary entry leads to a
// sub-table of one more bit takes that sub-table's entry, which depends on bit 10 only.
constexpr void convert_two_level(const uint8_t* t, FastTables& out)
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
            const uint32_t e =
                kTwoLevelLlTemplates[t[kLlPrimaryFlags + i]] + (uint32_t{t[kLlPrimaryValues + i]} << 16);
            out.ll[i] = e;
            out.ll[i + 1024] = e;
        }
        for (uint32_t i = 0; i < (1u << kRootBits); ++i) {
            const uint32_t v = t[kDistPrimaryValues + 2 * i] | uint32_t{t[kDistPrimaryValues + 2 * i + 1]} << 8;
            out.dist[i] = kDistTemplates<kRootBits>[t[kDistPrimaryFlags + i]] + (v << 16);
        }
    }
    for (uint32_t i = 0; i < (1u << kRootBits); ++i)
        if ((t[kLlPrimaryFlags + i] & 15u) == kRootBits + 1) take_sub_table(i);
}

// The fast entries of the compact tables (2^ll_bits and 2^dist_bits, repeated to full size).
constexpr void convert_compact(const uint8_t* t, uint32_t ll_bits, uint32_t dist_bits, FastTables& out)
{
    const uint32_t nll = 1u << ll_bits, nd = 1u << dist_bits;
    const uint8_t* d = t + 2 * nll;
    const uint8_t* base = d + kCompactDistBaseGap;
    uint32_t i = 0, j = 0;
#if defined(__SSE2__)
    if (!std::is_constant_evaluated()) {
        for (; i + 8 <= nll; i += 8) {
            const __m128i e = sse::words8(t + 2 * i);
            sse::ll8(out.ll + i, _mm_and_si128(e, _mm_set1_epi16(0xFF)), _mm_srli_epi16(e, 8), true);
        }
        for (; j + 8 <= nd; j += 8)
            sse::dist8(out.dist + j, sse::bytes8(d + j), sse::words8(base + 2 * j), 15);
    }
#endif
    for (; i < nll; ++i) out.ll[i] = kCompactLlTemplates[t[2 * i]] + (uint32_t{t[2 * i + 1]} << 16);
    fast_repeat(out.ll, nll, kFastLlEntries);
    for (; j < nd; ++j)
        out.dist[j] = kDistTemplates<15>[d[j]] + ((base[2 * j] | uint32_t{base[2 * j + 1]} << 8) << 16);
    fast_repeat(out.dist, nd, kFastDistEntries);
}

// What the fast loop works on; the decoder copies its machine state in and out.
struct FastJob {
    const uint8_t* in;
    const uint8_t* in_end;
    uint64_t bb; // bit buffer; bits above bc are zero or the stream's next bits
    uint32_t bc;
    uint8_t* out;
    uint8_t* out_end;
    uint8_t* out_start;
    size_t base_hist; // history before out_start (dstIdx)
    const uint8_t* window;
    uint32_t window_size;
    uint32_t win_idx;
    const uint8_t* t; // the record's table area (two-level or compact layout)
    bool compact;
    uint32_t ll_mask, dist_mask; // index masks of the compact layout
    const FastTables* fast;
};

// kLow: the margins ran out at a symbol boundary. kEob: the end-of-block code was consumed.
// kSlow: the symbol at the head (left unconsumed) is one the careful loop must handle, which
// is always an invalid code or distance.
enum class FastStop { kLow, kEob, kSlow };

// Margins: a round refills the bit buffer at most twice (8 bytes each), and writes at most
// three literals and a match whose wide copy runs up to 31 bytes past it. A table filled by
// hand can make a length of up to 255 + 3 + 127 bytes.
inline constexpr size_t kFastInMargin = 16;
inline constexpr size_t kFastOutMargin = 3 + 385 + 32;

FastStop fast_loop_portable(FastJob& j) noexcept;
#if defined(__x86_64__) || defined(__i386__)
FastStop fast_loop_bmi2(FastJob& j) noexcept;
#endif

namespace detail {

inline uint64_t fl_load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void fl_store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint32_t fl_get16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint64_t fl_mask(uint32_t n) { return (uint64_t{1} << n) - 1; }

// Low bits of the bit buffer, portable form: the count is in the low 6 bits of `n`.
struct BitsPortable {
    static uint64_t low(uint64_t x, uint32_t n) { return x & ((uint64_t{1} << (n & 63u)) - 1); }
};

inline constexpr std::array<uint8_t, 32> kFlReverse5 = [] {
    std::array<uint8_t, 32> t{};
    for (uint32_t i = 0; i < 32; ++i) t[i] = static_cast<uint8_t>(reverse_bits(i, 5));
    return t;
}();
// The next k (1..5) stream bits in code order: the secondary index of the two-level layout.
inline uint32_t fl_tail(uint64_t bits, uint32_t k) { return kFlReverse5[static_cast<uint32_t>(bits) & 31u] >> (5 - k); }

// A match whose source begins `back` bytes before the buffer's first byte (1 <= back <=
// window_size): the ring part wraps from the ring's end to index 0. Returns the end of the
// ring part.
[[gnu::noinline]] inline uint8_t* fl_copy_from_ring(uint8_t* out, uint32_t n, uint32_t back, const uint8_t* window,
                                                    uint32_t window_size, uint32_t win_idx)
{
    uint32_t pos = win_idx >= back ? win_idx - back : win_idx + window_size - back;
    uint32_t take = back < n ? back : n;
    while (take != 0) {
        uint32_t run = window_size - pos;
        if (run > take) run = take;
        std::memcpy(out, window + pos, run);
        out += run;
        take -= run;
        pos = 0;
    }
    return out;
}

inline void fl_copy16(uint8_t* d, const uint8_t* s)
{
    uint8_t v[16];
    std::memcpy(v, s, 16);
    std::memcpy(d, v, 16);
}

// Match copy inside the buffer (1 <= dist <= bytes before out), with room for len + 31 bytes:
// the wide stores may run past the match; later output overwrites those bytes.
[[gnu::always_inline]] inline void fl_copy_match(uint8_t* out, uint32_t len, uint32_t dist)
{
    const uint8_t* from = out - dist;
    uint8_t* const end = out + len;
    if (dist >= 16) [[likely]] {
        fl_copy16(out, from);
        fl_copy16(out + 16, from + 16);
        if (len > 32) [[unlikely]] {
            out += 32;
            from += 32;
            do {
                fl_copy16(out, from);
                fl_copy16(out + 16, from + 16);
                out += 32;
                from += 32;
            } while (out < end);
        }
    } else if (dist >= 8) {
        do {
            fl_store64(out, fl_load64(from));
            fl_store64(out + 8, fl_load64(from + 8));
            out += 16;
            from += 16;
        } while (out < end);
    } else if (dist == 1) {
        const uint64_t v = 0x0101010101010101ull * from[0];
        do {
            fl_store64(out, v);
            fl_store64(out + 8, v);
            fl_store64(out + 16, v);
            fl_store64(out + 24, v);
            out += 32;
        } while (out < end);
    } else {
        // An 8-byte word of the pattern (period dist) stored every `step` bytes, a whole
        // number of periods, so that each store continues the pattern in phase.
        uint64_t v = fl_load64(from) & fl_mask(8 * dist);
        v |= v << (8 * dist);
        if (dist < 4) v |= v << (16 * dist);
        const uint32_t step = dist * (8 / dist);
        do {
            fl_store64(out, v);
            fl_store64(out + step, v);
            out += 2 * step;
        } while (out < end);
    }
}

// A literal/length code decoded from the record's tables as the step machine decodes it
// (sub-tables and every entry pattern). Needs 15 valid bits.
struct FlCode {
    uint32_t len;
    uint32_t kind; // 0 literal, 1 length, 2 end of block, 3 invalid
    uint32_t value;
    uint32_t extra;
};

[[gnu::noinline]] inline FlCode fl_litlen_generic(const FastJob& j, uint64_t bb)
{
    if (j.compact) {
        const uint32_t e = fl_get16(j.t + 2 * (static_cast<uint32_t>(bb) & j.ll_mask));
        const uint32_t k = e & 0xF0u;
        const uint32_t kind = k == 0 ? 0 : k == kFlagCompactEob ? 2 : (k & 0x80u) ? 1 : 3;
        return {e & 15u, kind, e >> 8, (e >> 4) & 7u};
    }
    const uint32_t i = static_cast<uint32_t>(bb) & 1023u;
    uint32_t f = j.t[kLlPrimaryFlags + i];
    uint32_t v = j.t[kLlPrimaryValues + i];
    if ((f & 15u) > kRootBits) {
        const uint32_t s = (2 * v + fl_tail(bb >> kRootBits, (f & 15u) - kRootBits)) & 511u;
        f = j.t[kLlSecondaryFlags + s];
        v = j.t[kLlSecondaryValues + s];
    }
    const uint32_t h = f & 0xF0u;
    const uint32_t kind = h == 0 ? 0 : (h & 0x80u) ? 1 : h == kFlagEob ? 2 : 3;
    return {f & 15u, kind, v, (f >> 4) & 7u};
}

// A distance code from the record's tables (sub-tables and invalid codes included), returned
// as a fast entry: base << 16 | code length << 8 | total bits, or kFastOtherDist if invalid.
[[gnu::noinline]] inline uint32_t fl_dist_generic(const FastJob& j, uint64_t bb)
{
    uint32_t f, v;
    if (j.compact) {
        const uint32_t i = static_cast<uint32_t>(bb) & j.dist_mask;
        const uint8_t* d = j.t + 2 * (j.ll_mask + 1);
        f = d[i];
        v = fl_get16(d + kCompactDistBaseGap + 2 * i);
    } else {
        const uint32_t i = static_cast<uint32_t>(bb) & 1023u;
        f = j.t[kDistPrimaryFlags + i];
        v = fl_get16(j.t + kDistPrimaryValues + 2 * i);
        if ((f & 15u) > kRootBits) {
            const uint32_t s = (v + fl_tail(bb >> kRootBits, (f & 15u) - kRootBits)) & 255u;
            f = j.t[kDistSecondaryFlags + s];
            v = fl_get16(j.t + kDistSecondaryValues + 2 * s);
        }
    }
    return fast_dist(f, v, 15);
}

// The loop body. The bit count `bc` is exact in its low byte only: whole entries are
// subtracted from it, and their low byte is the number of bits consumed. Each refill leaves
// 64 stream bits in the buffer (56..63 of them counted), so a round may look up an entry in
// bits it has not counted yet: they are the stream's next bits all the same.
template <class Bits>
[[gnu::always_inline]] inline FastStop fast_body(FastJob& job)
{
    const uint8_t* in = job.in;
    const uint8_t* const in_limit = job.in_end - kFastInMargin; // the caller checked the margins
    uint64_t bb = job.bb;
    uint32_t bc = job.bc;
    uint8_t* out = job.out;
    uint8_t* const out_limit = job.out_end - kFastOutMargin;
    // Bytes before `out` that distances may reach: out - origin (as integers, since the
    // origin may lie before the buffer).
    const uintptr_t origin = reinterpret_cast<uintptr_t>(job.out_start) - job.base_hist;
    // One base register for both tables: the distance entries follow the literal/length ones.
    static_assert(offsetof(FastTables, dist) == sizeof(uint32_t) * kFastLlEntries);
    const uint32_t* const ll = job.fast->ll;
    const uint32_t* const dl = ll + kFastLlEntries;
    constexpr uint32_t kLlMask = kFastLlEntries - 1;
    constexpr uint32_t kDistMask = kFastDistEntries - 1;
    FastStop why = FastStop::kLow;

    // Refill to 56..63 counted bits with one unaligned load; needs 8 source bytes.
    auto refill = [&] {
        bb |= fl_load64(in) << (bc & 63u);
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
    uint32_t e = ll[bb & kLlMask];
    while (in <= in_limit && out <= out_limit) {
        if (e & kFastLiteral) {
            // Up to three literals of at most 15 bits each: 19 or more stream bits remain for
            // the next look-up, then a refill.
            consume(e);
            *out++ = static_cast<uint8_t>(e >> 16);
            e = ll[bb & kLlMask];
            if (e & kFastLiteral) {
                consume(e);
                *out++ = static_cast<uint8_t>(e >> 16);
                e = ll[bb & kLlMask];
                if (e & kFastLiteral) {
                    consume(e);
                    *out++ = static_cast<uint8_t>(e >> 16);
                    e = ll[bb & kLlMask];
                }
            }
            refill();
            // A length after the literals goes on in the same round: the margins cover three
            // literals, a match and two refills.
            if (e & kFastLiteral) continue;
        }

        // A length, the end of the block, a sub-table entry or an invalid code.
        const uint64_t sym_bb = bb;
        const uint32_t sym_bc = bc;
        uint32_t length;
        if (!(e & kFastOther)) [[likely]] {
            length = (e >> 16) + static_cast<uint32_t>(Bits::low(bb, e) >> ((e >> 8) & 63u));
            consume(e);
        } else {
            const FlCode c = fl_litlen_generic(job, bb);
            if (c.kind == 0) {
                *out++ = static_cast<uint8_t>(c.value);
                consume(c.len);
                e = ll[bb & kLlMask];
                refill();
                continue;
            }
            if (c.kind == 2) {
                consume(c.len);
                why = FastStop::kEob;
                break;
            }
            if (c.kind != 1) {
                why = FastStop::kSlow;
                break;
            }
            consume(c.len);
            length = c.value + 3 + static_cast<uint32_t>(bb & fl_mask(c.extra));
            consume(c.extra);
        }

        // The length took 22 bits at most: 34 or more remain for the distance and its extra
        // bits. The source pointer stays where the symbol began until the refill below.
        uint32_t d = dl[bb & kDistMask];
        if (d & kFastOtherDist) [[unlikely]] {
            d = fl_dist_generic(job, bb);
            if (d & kFastOtherDist) {
                bb = sym_bb;
                bc = sym_bc;
                why = FastStop::kSlow;
                break;
            }
        }
        const uint32_t dist = (d >> 16) + static_cast<uint32_t>(Bits::low(bb, d) >> ((d >> 8) & 63u));
        consume(d);
        // 14 or more stream bits remain: look up the next symbol before the copy.
        const uint32_t next = ll[bb & kLlMask];

        const uintptr_t hist = reinterpret_cast<uintptr_t>(out) - origin;
        // dist - 1 wraps for a distance of 0, which is invalid.
        if (uintptr_t{dist} - 1 < hist) [[likely]] {
            fl_copy_match(out, length, dist);
            out += length;
        } else {
            if (dist == 0 || job.window == nullptr || dist - hist > job.window_size) {
                bb = sym_bb;
                bc = sym_bc;
                why = FastStop::kSlow;
                break;
            }
            // The match starts in the ring; the rest, if any, follows from the buffer's start.
            uint8_t* const end = out + length;
            out = fl_copy_from_ring(out, length, static_cast<uint32_t>(dist - hist), job.window, job.window_size,
                                    job.win_idx);
            for (; out < end; ++out) *out = *(out - dist);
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

} // namespace detail
} // namespace kel::inflate
