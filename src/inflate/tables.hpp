// Decoding tables of the inflate record: the two layouts, the deflate length and distance
// alphabets, and the builder. Everything here is constexpr so that the fixed-code tables are
// built by the same code at compile time.
#pragma once

#include "keldc.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kel::inflate {

// Two-level layout: byte offsets of the areas in the table area.
inline constexpr uint32_t kLlPrimaryValues = 0;
inline constexpr uint32_t kLlSecondaryValues = 1024;
inline constexpr uint32_t kLlPrimaryFlags = 1536;
inline constexpr uint32_t kLlSecondaryFlags = 2560;
inline constexpr uint32_t kDistPrimaryValues = 3072;   // 16-bit entries
inline constexpr uint32_t kDistSecondaryValues = 5120; // 16-bit entries
inline constexpr uint32_t kDistPrimaryFlags = 5632;
inline constexpr uint32_t kDistSecondaryFlags = 6656;
inline constexpr uint32_t kTwoLevelBytes = 6912;
inline constexpr uint32_t kRootBits = 10;
inline constexpr uint32_t kLlSecondaryEntries = 512;
inline constexpr uint32_t kDistSecondaryEntries = 256;

// Compact layout: the distance entries follow the 16-bit literal/length entries; their base
// distances lie this many bytes after the distance entries.
inline constexpr uint32_t kCompactDistBaseGap = 1024;
inline constexpr uint32_t kCompactMaxLlBits = 11;
inline constexpr uint32_t kCompactMaxDistBits = 10;

// Flag high bits. Literal/length (two-level): 0x00 literal, 0x80 | extra << 4 length,
// 0x60 end of block, 0x70 invalid. Compact literal/length entries use 0xF0 for end of block.
// Distance: extra << 4; 0xF0 invalid.
inline constexpr uint32_t kFlagLength = 0x80;
inline constexpr uint32_t kFlagEob = 0x60;
inline constexpr uint32_t kFlagCompactEob = 0xF0;
inline constexpr uint32_t kFlagBadSymbol = 0x70;
inline constexpr uint32_t kFlagBadDistance = 0xF0;

inline constexpr uint32_t kMaxCodeLen = 15;
inline constexpr uint32_t kMaxLitLen = 288;
inline constexpr uint32_t kMaxDist = 30;

inline constexpr std::array<uint16_t, 29> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                       4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                       9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Each base follows from the previous one and its extra bits; check that the tables agree.
constexpr bool alphabets_consistent()
{
    for (uint32_t i = 1; i < 28; ++i)
        if (kLengthBase[i] != kLengthBase[i - 1] + (1u << kLengthExtra[i - 1])) return false;
    for (uint32_t i = 1; i < 30; ++i)
        if (kDistBase[i] != kDistBase[i - 1] + (1u << kDistExtra[i - 1])) return false;
    return kDistBase[29] + (1u << kDistExtra[29]) - 1 == 32768;
}
static_assert(alphabets_consistent());

// The low `len` (0..16) bits of `code` in reversed order.
constexpr uint32_t reverse_bits(uint32_t code, uint32_t len)
{
    uint32_t r = code & 0xFFFFu;
    r = ((r & 0x5555u) << 1) | ((r >> 1) & 0x5555u);
    r = ((r & 0x3333u) << 2) | ((r >> 2) & 0x3333u);
    r = ((r & 0x0F0Fu) << 4) | ((r >> 4) & 0x0F0Fu);
    r = ((r & 0x00FFu) << 8) | (r >> 8);
    return r >> (16 - len);
}

// Sets n bytes: a loop during constant evaluation, memset at run time.
constexpr void fill_bytes(uint8_t* p, uint8_t v, uint32_t n)
{
    if (std::is_constant_evaluated()) {
        for (uint32_t i = 0; i < n; ++i)
            p[i] = v;
    } else {
        std::memset(p, v, n);
    }
}

constexpr void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Checks one set of code lengths and gives its longest length (0 when no symbol has a code).
// A code must be complete; accepted besides: a single code of length 1, no distance code, and a
// distance code of 30 lengths lacking at most two codes of its longest length (the places of
// distance codes 30 and 31, which the fixed code has but a length count of 30 cannot carry).
constexpr KelResult check_lengths(const uint16_t* lens, uint32_t n, bool distance,
                                  uint32_t& max_len)
{
    uint32_t count[kMaxCodeLen + 1] = {};
    for (uint32_t i = 0; i < n; ++i) {
        if (lens[i] > kMaxCodeLen) return kelErrSrcData;
        ++count[lens[i]];
    }
    uint32_t lo = 0, hi = 0;
    for (uint32_t l = 1; l <= kMaxCodeLen; ++l)
        if (count[l] != 0) {
            if (lo == 0) lo = l;
            hi = l;
        }
    max_len = hi;
    if (hi == 0) return distance ? kelOk : kelErrSrcData;
    uint32_t used = 0; // codes of the current length that the code takes, as 2 * previous + count
    for (uint32_t l = lo; l <= hi; ++l) {
        used = 2 * used + count[l];
        if (used > (1u << l)) return kelErrSrcData;
    }
    const uint32_t room = (1u << hi) - used;
    if (room == 0) return kelOk;
    if (hi == 1 && used == 1) return kelOk;
    if (distance && n == kMaxDist && room <= 2) return kelOk;
    return kelErrSrcData;
}

// Canonical codes (RFC 1951): shorter codes first, then symbol order.
constexpr void assign_codes(const uint16_t* lens, uint32_t n, uint16_t* codes)
{
    uint32_t count[kMaxCodeLen + 1] = {};
    for (uint32_t i = 0; i < n; ++i)
        ++count[lens[i]];
    count[0] = 0;
    uint32_t next[kMaxCodeLen + 2] = {};
    uint32_t c = 0;
    for (uint32_t l = 1; l <= kMaxCodeLen; ++l) {
        c = (c + count[l - 1]) << 1;
        next[l] = c;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (lens[i] != 0) codes[i] = static_cast<uint16_t>(next[lens[i]]++);
}

struct SymbolInfo {
    uint32_t value; // literal byte, length base - 3, or base distance
    uint32_t high;  // flag high bits
    uint32_t extra; // extra-bit count
};

constexpr SymbolInfo litlen_info(uint32_t sym, bool compact)
{
    if (sym < 256) return {sym, 0, 0};
    if (sym == 256) return {0, compact ? kFlagCompactEob : kFlagEob, 0};
    if (sym < 286) {
        const uint32_t e = kLengthExtra[sym - 257];
        return {kLengthBase[sym - 257] - 3u, kFlagLength | (e << 4), e};
    }
    return {0, kFlagBadSymbol, 0};
}

constexpr SymbolInfo dist_info(uint32_t sym)
{
    if (sym < kMaxDist) return {kDistBase[sym], uint32_t(kDistExtra[sym]) << 4, kDistExtra[sym]};
    return {0, kFlagBadDistance, 0};
}

// One alphabet of the two-level layout.
struct TwoLevelArea {
    uint32_t primary_values, secondary_values, primary_flags, secondary_flags;
    bool wide;        // 16-bit values
    uint32_t unit;    // the sub-table offset is unit * value
    uint32_t entries; // secondary entries
    uint32_t bad;     // flag high bits of an index that belongs to no code
};
inline constexpr TwoLevelArea kLlArea = {
    kLlPrimaryValues,    kLlSecondaryValues, kLlPrimaryFlags, kLlSecondaryFlags, false, 2,
    kLlSecondaryEntries, kFlagBadSymbol};
inline constexpr TwoLevelArea kDistArea = {
    kDistPrimaryValues,    kDistSecondaryValues, kDistPrimaryFlags, kDistSecondaryFlags, true, 1,
    kDistSecondaryEntries, kFlagBadDistance};

constexpr void copy_bytes(uint8_t* d, const uint8_t* s, uint32_t n)
{
    if (std::is_constant_evaluated()) {
        for (uint32_t i = 0; i < n; ++i)
            d[i] = s[i];
    } else {
        std::memcpy(d, s, n);
    }
}

// The next code of `len` bits in reversed (stream) order: adds one at the top bit.
constexpr uint32_t next_reversed(uint32_t r, uint32_t len)
{
    uint32_t bit = 1u << (len - 1);
    while (r & bit) {
        r ^= bit;
        bit >>= 1;
    }
    return r | bit;
}

// Builds one alphabet of the two-level layout into a cleared area. Returns false if the
// sub-tables would not fit (cannot happen for codes that passed check_lengths).
//
// The primary table grows by doubling: the codes of length L go into a table of 2^L entries
// (at their reversed code), which is then copied onto its upper half for length L + 1, so that
// each shorter code ends up at every index whose low bits it matches.
template <bool kDistance>
constexpr bool build_two_level_alphabet(const uint16_t* lens, uint32_t n, uint32_t max_len,
                                        uint8_t* t)
{
    constexpr TwoLevelArea a = kDistance ? kDistArea : kLlArea;
    constexpr uint32_t w = kDistance ? 2 : 1; // bytes per value
    uint8_t* const pv = t + a.primary_values;
    uint8_t* const sv = t + a.secondary_values;
    uint8_t* const pf = t + a.primary_flags;
    uint8_t* const sf = t + a.secondary_flags;
    auto put = [](uint8_t* values, uint32_t i, uint32_t v) {
        if constexpr (kDistance)
            put16(values + 2 * i, v);
        else
            values[i] = static_cast<uint8_t>(v);
    };

    // Symbols in code order (by length, then symbol), and the first code of each length.
    uint32_t count[kMaxCodeLen + 1] = {};
    for (uint32_t s = 0; s < n; ++s)
        ++count[lens[s]];
    uint32_t start[kMaxCodeLen + 2] = {};
    uint32_t first_code[kMaxCodeLen + 1] = {};
    count[0] = 0;
    for (uint32_t l = 1, c = 0; l <= kMaxCodeLen; ++l) {
        c = (c + count[l - 1]) << 1;
        first_code[l] = c;
        start[l + 1] = start[l] + count[l];
    }
    uint16_t order[kMaxLitLen] = {};
    {
        uint32_t at[kMaxCodeLen + 1] = {};
        for (uint32_t l = 1; l <= kMaxCodeLen; ++l)
            at[l] = start[l];
        for (uint32_t s = 0; s < n; ++s)
            if (lens[s] != 0) order[at[lens[s]]++] = static_cast<uint16_t>(s);
    }

    const uint32_t root_len = max_len < kRootBits ? max_len : kRootBits;
    const uint32_t root_fill = max_len < kRootBits ? (max_len == 0 ? 1 : max_len) : kRootBits;
    pf[0] = pf[1] = static_cast<uint8_t>(a.bad | root_fill);

    // Distance codes that take their extra bits in the same entry: code length l and e extra
    // bits act as 2^e codes of l + e bits (the extra bits above the code), written at that
    // length and doubled from there like the others.
    uint16_t merged_sym[kMaxDist] = {};
    uint16_t merged_rev[kMaxDist] = {};
    uint32_t merged = 0;

    uint32_t size = 2; // entries of the table for the current length
    for (uint32_t l = 1; l <= kRootBits; ++l) {
        if (l <= root_len && count[l] != 0) {
            uint32_t r = reverse_bits(first_code[l], l);
            for (uint32_t k = start[l]; k < start[l + 1]; ++k) {
                const uint32_t s = order[k];
                const SymbolInfo info = kDistance ? dist_info(s) : litlen_info(s, false);
                if (kDistance && s < kMaxDist && l + info.extra <= kRootBits) {
                    merged_sym[merged] = static_cast<uint16_t>(s);
                    merged_rev[merged++] = static_cast<uint16_t>(r);
                } else {
                    put(pv, r, info.value);
                    pf[r] = static_cast<uint8_t>(info.high | l);
                }
                if (k + 1 < start[l + 1]) r = next_reversed(r, l);
            }
        }
        if constexpr (kDistance) {
            for (uint32_t m = 0; m < merged; ++m) {
                const uint32_t s = merged_sym[m], code_len = lens[s];
                const SymbolInfo info = dist_info(s);
                if (code_len + info.extra != l) continue;
                for (uint32_t x = 0; x < (1u << info.extra); ++x) {
                    const uint32_t i = merged_rev[m] | (x << code_len);
                    put(pv, i, info.value + x);
                    pf[i] = static_cast<uint8_t>(l);
                }
            }
        }
        if (l < kRootBits) {
            copy_bytes(pf + size, pf, size);
            copy_bytes(pv + w * size, pv, w * size);
            size *= 2;
        }
    }

    // Sub-table of each 10-bit prefix that has longer codes: 2^(n - 10) entries, n the longest
    // length under the prefix.
    if (max_len > kRootBits) {
        const uint32_t first_long = start[kRootBits + 1], end_long = start[kMaxCodeLen + 1];
        uint16_t codes[kMaxLitLen] = {}; // canonical codes of the long symbols, by order index
        for (uint32_t l = kRootBits + 1; l <= kMaxCodeLen; ++l)
            for (uint32_t k = start[l], c = first_code[l]; k < start[l + 1]; ++k, ++c)
                codes[k] = static_cast<uint16_t>(c);
        uint8_t sub_len[1u << kRootBits] = {};
        uint16_t sub_at[1u << kRootBits] = {};
        uint64_t has_sub[(1u << kRootBits) / 64] = {}; // prefixes with a sub-table
        for (uint32_t k = first_long; k < end_long; ++k) {
            const uint32_t l = lens[order[k]];
            const uint32_t prefix = reverse_bits(codes[k] >> (l - kRootBits), kRootBits);
            if (sub_len[prefix] < l) sub_len[prefix] = static_cast<uint8_t>(l);
            has_sub[prefix / 64] |= uint64_t{1} << (prefix % 64);
        }
        // Sub-tables in increasing prefix order.
        uint32_t next = 0;
        for (uint32_t wd = 0; wd < (1u << kRootBits) / 64; ++wd)
            for (uint64_t bits = has_sub[wd]; bits != 0; bits &= bits - 1) {
                const uint32_t p = 64 * wd + static_cast<uint32_t>(std::countr_zero(bits));
                const uint32_t sl = sub_len[p];
                const uint32_t size2 = 1u << (sl - kRootBits);
                if (next + size2 > a.entries) return false;
                sub_at[p] = static_cast<uint16_t>(next);
                put(pv, p, next / a.unit);
                pf[p] = static_cast<uint8_t>(sl);
                fill_bytes(sf + next, static_cast<uint8_t>(a.bad | sl), size2);
                next += size2;
            }
        for (uint32_t k = first_long; k < end_long; ++k) {
            const uint32_t s = order[k], l = lens[s];
            const SymbolInfo info = kDistance ? dist_info(s) : litlen_info(s, false);
            const uint32_t prefix = reverse_bits(codes[k] >> (l - kRootBits), kRootBits);
            const uint32_t sub = sub_len[prefix];
            const uint32_t rest = codes[k] & ((1u << (l - kRootBits)) - 1u); // in code order
            const uint32_t first = sub_at[prefix] + (rest << (sub - l));
            const uint8_t flags = static_cast<uint8_t>(info.high | l);
            for (uint32_t i = first; i < first + (1u << (sub - l)); ++i) {
                put(sv, i, info.value);
                sf[i] = flags;
            }
        }
    }
    return true;
}

// Compact layout: one table per alphabet, indexed by that alphabet's longest code length.
constexpr void build_compact(const uint16_t* ll, uint32_t nll, uint32_t ll_bits, const uint16_t* dl,
                             uint32_t nd, uint32_t d_bits, uint8_t* t)
{
    uint16_t codes[kMaxLitLen] = {};
    assign_codes(ll, nll, codes);
    const uint32_t ll_size = 1u << ll_bits;
    for (uint32_t i = 0; i < ll_size; ++i)
        put16(t + 2 * i, kFlagBadSymbol | ll_bits);
    for (uint32_t s = 0; s < nll; ++s) {
        const uint32_t l = ll[s];
        if (l == 0) continue;
        const SymbolInfo info = litlen_info(s, true);
        for (uint32_t i = reverse_bits(codes[s], l); i < ll_size; i += 1u << l)
            put16(t + 2 * i, (info.value << 8) | info.high | l);
    }

    uint8_t* dist = t + 2 * ll_size;
    uint8_t* base = dist + kCompactDistBaseGap;
    const uint32_t d_size = 1u << d_bits;
    for (uint32_t i = 0; i < d_size; ++i) {
        dist[i] = static_cast<uint8_t>(kFlagBadDistance | (d_bits == 0 ? 1 : d_bits));
        put16(base + 2 * i, 0);
    }
    assign_codes(dl, nd, codes);
    for (uint32_t s = 0; s < nd; ++s) {
        const uint32_t l = dl[s];
        if (l == 0) continue;
        const SymbolInfo info = dist_info(s);
        for (uint32_t i = reverse_bits(codes[s], l); i < d_size; i += 1u << l) {
            dist[i] = static_cast<uint8_t>(info.high | l);
            put16(base + 2 * i, info.value);
        }
    }
}

struct BuiltTables {
    uint32_t kind;
    uint32_t ll_bits, dist_bits;
};

// Checks the lengths and builds the tables into `t` (KEL_INFLATE_TABLE_BYTES bytes). Nothing is
// written unless the result is kelOk.
constexpr KelResult build_tables(const uint16_t* lens, uint32_t nll, uint32_t nd, uint8_t* t,
                                 BuiltTables& out)
{
    uint32_t ll_max = 0, d_max = 0;
    if (KelResult r = check_lengths(lens, nll, false, ll_max); r != kelOk) return r;
    if (KelResult r = check_lengths(lens + nll, nd, true, d_max); r != kelOk) return r;
    if (ll_max <= kCompactMaxLlBits && d_max <= kCompactMaxDistBits) {
        if (nll < 257 || lens[256] == 0) return kelErrSrcData;
        build_compact(lens, nll, ll_max, lens + nll, nd, d_max, t);
        out = {2, ll_max, d_max};
        return kelOk;
    }
    fill_bytes(t, 0, kTwoLevelBytes);
    if (!build_two_level_alphabet<false>(lens, nll, ll_max, t) ||
        !build_two_level_alphabet<true>(lens + nll, nd, d_max, t))
        return kelErrSrcData;
    out = {1, 0, 0};
    return kelOk;
}

// The fixed codes of RFC 1951 in the two-level layout (tableKind 0).
constexpr std::array<uint8_t, kTwoLevelBytes> make_fixed_tables()
{
    uint16_t lens[kMaxLitLen + kMaxDist] = {};
    for (uint32_t i = 0; i < 144; ++i)
        lens[i] = 8;
    for (uint32_t i = 144; i < 256; ++i)
        lens[i] = 9;
    for (uint32_t i = 256; i < 280; ++i)
        lens[i] = 7;
    for (uint32_t i = 280; i < 288; ++i)
        lens[i] = 8;
    for (uint32_t i = 0; i < kMaxDist; ++i)
        lens[kMaxLitLen + i] = 5;
    std::array<uint8_t, kTwoLevelBytes> t{};
    build_two_level_alphabet<false>(lens, kMaxLitLen, 9, t.data());
    build_two_level_alphabet<true>(lens + kMaxLitLen, kMaxDist, 5, t.data());
    return t;
}

} // namespace kel::inflate
