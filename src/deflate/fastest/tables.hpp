// Constant tables of the fastest deflate path, computed at compile time: the RFC 1951 length
// and distance codes with their extra bits, the fixed codes, and the CRC-32C byte tables of the
// matcher's hash in table form.
#pragma once

#include "deflate/tables.hpp"
#include "keldc.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kel::deflate::fastest {

struct CodeTables {
    std::array<uint8_t, 256> len_code{};  // by length - 3: the length code 0..28
    std::array<uint8_t, 29> len_extra{};  // extra bits of each length code
    std::array<uint16_t, 29> len_base{};  // its first length - 3
    std::array<uint8_t, 512> dist_code{}; // by d - 1 (d <= 256), or 256 + ((d - 1) >> 7)
    std::array<uint8_t, 30> dist_extra{};
    std::array<uint16_t, 30> dist_base{}; // first distance - 1
};

// The deflate family's code tables (deflate/tables.hpp), gathered in one object so that the
// encoder's look-ups share their cache lines, with the length bases widened to 16 bits.
constexpr CodeTables make_code_tables()
{
    CodeTables t{};
    t.len_code = kLengthCode;
    t.len_extra = kLengthExtra;
    for (size_t c = 0; c < 29; ++c)
        t.len_base[c] = kLengthBase[c];
    t.dist_code = kDistCode;
    t.dist_extra = kDistExtra;
    t.dist_base = kDistBase;
    return t;
}

inline constexpr CodeTables kCodes = make_code_tables();
static_assert(kCodes.len_code[0] == 0 && kCodes.len_code[254] == 27 && kCodes.len_code[255] == 28);
static_assert(kCodes.dist_code[255] == 15 && kCodes.dist_code[256 + (256 >> 7)] == 16);
static_assert(kCodes.dist_code[256 + (32767 >> 7)] == 29 && kCodes.dist_base[29] == 24576);

constexpr uint32_t dist_code(uint32_t d)
{
    const uint32_t d1 = d - 1;
    return d1 < 256 ? kCodes.dist_code[d1] : kCodes.dist_code[256 + (d1 >> 7)];
}

constexpr uint16_t reverse_bits(uint32_t code, uint32_t len)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < len; ++i)
        r |= ((code >> i) & 1u) << (len - 1 - i);
    return static_cast<uint16_t>(r);
}

// Canonical codes of the n <= 288 given lengths, bit-reversed (first bit sent in bit 0), into
// `out`. Lengths above 16, which only a failed length limit leaves, keep their code's first 16
// bits.
template <class L> constexpr void canonical_codes(const L* len, uint32_t n, KelHuffEntry* out)
{
    uint32_t count[289] = {}; // a length is at most n - 1
    uint32_t maxLen = 0;
    for (uint32_t i = 0; i < n; ++i) {
        ++count[len[i]];
        maxLen = len[i] > maxLen ? len[i] : maxLen;
    }
    count[0] = 0;
    uint32_t next[290] = {};
    uint32_t c = 0;
    for (uint32_t l = 1; l <= maxLen; ++l) {
        c = (c + count[l - 1]) << 1;
        next[l] = c;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t l = len[i];
        const uint32_t code = l ? next[l]++ : 0;
        uint32_t r = 0;
        for (uint32_t b = 0; b < l && b < 16; ++b)
            r |= ((code >> (l - 1 - b)) & 1u) << b;
        out[i].freq = static_cast<uint16_t>(r);
        out[i].len = static_cast<uint16_t>(l);
    }
}

struct FixedCodes {
    std::array<KelHuffEntry, 286> lit{};
    std::array<KelHuffEntry, 30> dist{};
};

constexpr FixedCodes make_fixed()
{
    FixedCodes f{};
    std::array<uint8_t, 288> ll{};
    for (uint32_t i = 0; i < 288; ++i)
        ll[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<KelHuffEntry, 288> all{};
    canonical_codes(ll.data(), 288, all.data());
    for (uint32_t i = 0; i < 286; ++i)
        f.lit[i] = all[i];
    std::array<uint8_t, 30> dl{};
    for (auto& l : dl)
        l = 5;
    canonical_codes(dl.data(), 30, f.dist.data());
    return f;
}

inline constexpr FixedCodes kFixed = make_fixed();
// Literal 0 is 00110000 sent first bit first; end of block is seven zeros.
static_assert(kFixed.lit[0].freq == reverse_bits(0x30, 8) && kFixed.lit[256].freq == 0);

} // namespace kel::deflate::fastest
