// What the fast loop and the step machine share: look-ups in the record's tables (either
// layout, sub-tables and invalid entries included), the toolbox's unaligned loads and stores,
// and the match copies.
#pragma once

#include "core/bytes.hpp"
#include "inflate/tables.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace kel::inflate {

using core::load64;
using core::store64;
inline uint32_t get16(const uint8_t* p)
{
    return core::load16(p);
}
inline uint64_t low_bits(uint32_t n)
{
    return (uint64_t{1} << n) - 1;
}

// Reverses k (1..5) bits: the secondary index keeps code order.
inline constexpr std::array<uint8_t, 32> kReverse5 = [] {
    std::array<uint8_t, 32> t{};
    for (uint32_t i = 0; i < 32; ++i)
        t[i] = static_cast<uint8_t>(reverse_bits(i, 5));
    return t;
}();
inline uint32_t reverse_tail(uint64_t bits, uint32_t k)
{
    return kReverse5[static_cast<uint32_t>(bits) & 31u] >> (5 - k);
}

enum Kind : uint32_t { kLiteral, kLength, kEob, kBad };

// A looked-up code: its length in bits, what it is, its value and extra-bit count.
struct Code {
    uint32_t len;
    Kind kind;
    uint32_t value;
    uint32_t extra;
};

struct Layout {
    const uint8_t* t;
    bool compact;
    uint32_t ll_mask, dist_mask; // compact only
};

// Literal/length code at the head of `bb` (bits above the valid ones are zero or stream bits).
inline Code litlen_code(const Layout& L, uint64_t bb)
{
    if (L.compact) {
        const uint32_t e = get16(L.t + 2 * (static_cast<uint32_t>(bb) & L.ll_mask));
        const uint32_t k = e & 0xF0u;
        const Kind kind = k == 0                 ? kLiteral
                          : k == kFlagCompactEob ? kEob
                          : (k & 0x80u)          ? kLength
                                                 : kBad;
        return {e & 15u, kind, e >> 8, (e >> 4) & 7u};
    }
    const uint32_t i = static_cast<uint32_t>(bb) & 1023u;
    uint32_t f = L.t[kLlPrimaryFlags + i];
    uint32_t v = L.t[kLlPrimaryValues + i];
    if ((f & 15u) > kRootBits) {
        const uint32_t s = (2 * v + reverse_tail(bb >> kRootBits, (f & 15u) - kRootBits)) & 511u;
        f = L.t[kLlSecondaryFlags + s];
        v = L.t[kLlSecondaryValues + s];
    }
    const uint32_t h = f & 0xF0u;
    const Kind kind = h == 0 ? kLiteral : (h & 0x80u) ? kLength : h == kFlagEob ? kEob : kBad;
    return {f & 15u, kind, v, (f >> 4) & 7u};
}

// Distance code at the head of `bb`; kind is kBad for an invalid code.
inline Code dist_code(const Layout& L, uint64_t bb)
{
    if (L.compact) {
        const uint32_t i = static_cast<uint32_t>(bb) & L.dist_mask;
        const uint8_t* d = L.t + 2 * (L.ll_mask + 1);
        const uint32_t e = d[i];
        return {e & 15u, (e >> 4) >= 14 ? kBad : kLength, get16(d + kCompactDistBaseGap + 2 * i),
                e >> 4};
    }
    const uint32_t i = static_cast<uint32_t>(bb) & 1023u;
    uint32_t f = L.t[kDistPrimaryFlags + i];
    uint32_t v = get16(L.t + kDistPrimaryValues + 2 * i);
    if ((f & 15u) > kRootBits) {
        const uint32_t s = (v + reverse_tail(bb >> kRootBits, (f & 15u) - kRootBits)) & 255u;
        f = L.t[kDistSecondaryFlags + s];
        v = get16(L.t + kDistSecondaryValues + 2 * s);
    }
    return {f & 15u, (f >> 4) >= 14 ? kBad : kLength, v, f >> 4};
}

// A match whose source begins `back` bytes before the buffer's first byte (1 <= back <=
// window_size): the ring part wraps from the ring's end to index 0. Returns the end of the
// ring part.
[[gnu::noinline, gnu::aligned(64)]] inline uint8_t*
copy_from_ring(uint8_t* out, uint32_t n, uint32_t back, const uint8_t* window, uint32_t window_size,
               uint32_t win_idx)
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

inline void copy16(uint8_t* d, const uint8_t* s)
{
    uint8_t v[16];
    std::memcpy(v, s, 16);
    std::memcpy(d, v, 16);
}

// A match at distance 16 or more: its first `Head` bytes (a multiple of 16) at once, then 32
// bytes a step; with room for max(len, Head) + 31 bytes, since the wide stores may run past
// the match (later output overwrites those bytes).
template <uint32_t Head>
[[gnu::always_inline]] inline void copy_far(uint8_t* out, const uint8_t* from, uint32_t len)
{
    static_assert(Head % 16 == 0 && Head >= 32);
    for (uint32_t i = 0; i < Head; i += 16)
        copy16(out + i, from + i);
    if (len > Head) [[unlikely]] {
        uint8_t* to = out + Head;
        uint8_t* const end = out + len;
        from += Head;
        do {
            copy16(to, from);
            copy16(to + 16, from + 16);
            to += 32;
            from += 32;
        } while (to < end);
    }
}

// Match copy inside the buffer (1 <= dist <= bytes before out), with room for len + 31 bytes:
// the wide stores may run past the match; later output overwrites those bytes.
[[gnu::always_inline]] inline void copy_match(uint8_t* out, uint32_t len, uint32_t dist)
{
    const uint8_t* from = out - dist;
    uint8_t* const end = out + len;
    if (dist >= 16) [[likely]] {
        copy_far<32>(out, from, len);
    } else if (dist >= 8) {
        do {
            store64(out, load64(from));
            store64(out + 8, load64(from + 8));
            out += 16;
            from += 16;
        } while (out < end);
    } else if (dist == 1) {
        const uint64_t v = 0x0101010101010101ull * from[0];
        do {
            store64(out, v);
            store64(out + 8, v);
            store64(out + 16, v);
            store64(out + 24, v);
            out += 32;
        } while (out < end);
    } else {
        // An 8-byte word of the pattern (period dist) stored every `step` bytes, a whole
        // number of periods, so that each store continues the pattern in phase.
        uint64_t v = load64(from) & low_bits(8 * dist);
        v |= v << (8 * dist);
        if (dist < 4) v |= v << (16 * dist);
        const uint32_t step = dist * (8 / dist);
        do {
            store64(out, v);
            store64(out + step, v);
            out += 2 * step;
        } while (out < end);
    }
}

} // namespace kel::inflate
