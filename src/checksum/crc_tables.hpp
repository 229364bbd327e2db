// CRC tables and polynomial arithmetic, all computed at compile time from the polynomials.
//
// Reflected form (CRC-32, CRC-32C): a register bit 31 - j holds the coefficient of x^j, so the
// register shifts right. Slicing table k holds, for each byte value, the register after that byte
// and k zero bytes starting from 0. The bzip2 CRC runs most significant bit first; its tables are
// kept byte-swapped, which turns its byte step into the same right-shifting step.
#pragma once

#include "core/bytes.hpp"
#include "core/crc32c_hash.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kel::checksum {

static_assert(std::endian::native == std::endian::little, "the kernels load little-endian words");

inline constexpr uint32_t kPolyCrc32 = 0xEDB88320u;        // 0x04C11DB7 reflected
inline constexpr uint32_t kPolyCrc32c = core::kPolyCrc32c; // 0x1EDC6F41 reflected
inline constexpr uint32_t kPolyBz2 = 0x04C11DB7u;          // taken most significant bit first

template <size_t K> using SliceTables = core::CrcSliceTables<K>;

template <size_t K> constexpr SliceTables<K> make_reflected_tables(uint32_t poly)
{
    return core::make_reflected_crc_tables<K>(poly);
}

using core::bswap32;

template <size_t K> constexpr SliceTables<K> make_msb_swapped_tables(uint32_t poly)
{
    SliceTables<K> m{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b)
            c = (c << 1) ^ ((0u - (c >> 31)) & poly);
        m[0][i] = c;
    }
    for (size_t k = 1; k < K; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            m[k][i] = (m[k - 1][i] << 8) ^ m[0][m[k - 1][i] >> 24];
    for (auto& t : m)
        for (auto& v : t)
            v = bswap32(v);
    return m;
}

inline constexpr auto kCrc32Tables = make_reflected_tables<8>(kPolyCrc32);
inline constexpr auto kBz2Tables = make_msb_swapped_tables<8>(kPolyBz2);
inline constexpr const SliceTables<4>& kCrc32cTables =
    core::kCrc32cTables; // the matchers' hash tables too

static_assert(kCrc32Tables[0][128] == kPolyCrc32);
static_assert(kCrc32cTables[0][128] == kPolyCrc32c);
static_assert(kBz2Tables[0][1] == bswap32(kPolyBz2));

// x^e mod P in the reflected register form.
constexpr uint32_t xpow_reflected(uint64_t e, uint32_t poly)
{
    uint32_t v = 0x80000000u; // x^0
    for (uint64_t i = 0; i < e; ++i)
        v = (v >> 1) ^ ((0u - (v & 1u)) & poly);
    return v;
}

// x^e mod P in the plain (most significant bit first) form.
constexpr uint32_t xpow_msb(uint64_t e, uint32_t poly)
{
    uint32_t v = 1u;
    for (uint64_t i = 0; i < e; ++i)
        v = (v << 1) ^ ((0u - (v >> 31)) & poly);
    return v;
}

// a * b mod P, both in the reflected form.
constexpr uint32_t mulmod_reflected(uint32_t a, uint32_t b, uint32_t poly)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) {
        if (a & (0x80000000u >> i)) r ^= b;
        b = (b >> 1) ^ ((0u - (b & 1u)) & poly);
    }
    return r;
}

// x^e mod P in the reflected form by square and multiply, for exponents too large to step
// through one by one.
constexpr uint32_t xpow_reflected_fast(uint64_t e, uint32_t poly)
{
    uint32_t result = 0x80000000u, base = 0x40000000u; // x^0, x^1
    for (; e != 0; e >>= 1) {
        if (e & 1u) result = mulmod_reflected(result, base, poly);
        base = mulmod_reflected(base, base, poly);
    }
    return result;
}

static_assert(xpow_reflected_fast(5000, kPolyCrc32) == xpow_reflected(5000, kPolyCrc32));

// Tables that advance a reflected register over `bytes` zero bytes: the register r becomes the
// XOR of t[k][(r >> 8k) & 0xFF] over k = 0..3.
constexpr SliceTables<4> make_zero_shift_tables(uint32_t poly, uint64_t bytes)
{
    const uint32_t m = xpow_reflected(8 * bytes, poly);
    SliceTables<4> t{};
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t v = 0; v < 256; ++v)
            t[k][v] = mulmod_reflected(v << (8 * k), m, poly);
    return t;
}

inline uint32_t apply_shift(const SliceTables<4>& t, uint32_t r)
{
    return t[0][r & 0xFFu] ^ t[1][(r >> 8) & 0xFFu] ^ t[2][(r >> 16) & 0xFFu] ^ t[3][r >> 24];
}

} // namespace kel::checksum
