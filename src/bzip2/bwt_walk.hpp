// Output walk of the inverse Burrows-Wheeler transform with several independent chains.
//
// Output byte k is the first-column byte of row r(k), where r(0) is the primary index and
// r(k+1) = T[r(k)]. Walking that chain is one dependent load per byte. Composing T with itself
// three times gives T^8, and then the eight chains r(8j + w), w = 0..7, are independent, so
// eight loads are in flight at a time. The composition stays within the caller's buffers:
// while T^2 is formed, T keeps its 20 bits in each cell, 12 bits of the new entry go to the
// cell's other bits and 8 to the destination byte of the same row, which the output has not
// reached yet; a sequential pass then puts the new entry back together with the row's byte.
// Composition is exact for any permutation, so the bytes are those of the plain walk for any
// input, a real transform or not.
#pragma once

#include <cstdint>
#include <cstring>

namespace kel::bzip2 {

// Blocks the four-chain walk takes: row numbers must fit in 20 bits.
inline constexpr uint32_t kWalkMaxLen = 1u << 20;
inline constexpr uint32_t kWalkMinLen = 64;
// Independent chains: T is squared log2(kWalkChains) times.
inline constexpr uint32_t kWalkChains = 8;

namespace walk_detail {

inline uint32_t ld(const uint8_t* c, uint32_t i)
{
    uint32_t v;
    std::memcpy(&v, c + 4 * size_t(i), 4);
    return v;
}
inline void st(uint8_t* c, uint32_t i, uint32_t v)
{
    std::memcpy(c + 4 * size_t(i), &v, 4);
}

inline uint32_t next_row(const uint8_t* cells, uint32_t r)
{
    return (ld(cells, r) >> 8) & 0xFFFFFu;
}

// Cells hold (P[r] << 8) | x with P a permutation of rows; afterwards (P[P[r]] << 8) | F[r],
// F[r] the byte value whose bucket (rows below ends[F[r]]) holds r.
inline void square(uint8_t* cells, uint8_t* dst, uint32_t n, const uint32_t* ends)
{
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t v = ld(cells, r);
        const uint32_t t2 = next_row(cells, (v >> 8) & 0xFFFFFu);
        st(cells, r, (v & 0x0FFFFF00u) | (t2 & 0xFFu) | ((t2 & 0xF00u) << 20));
        dst[r] = uint8_t(t2 >> 12);
    }
    uint32_t c = 0;
    for (uint32_t r = 0; r < n; ++r) {
        while (ends[c] <= r)
            ++c;
        const uint32_t v = ld(cells, r);
        const uint32_t t2 = (v & 0xFFu) | ((v >> 28) << 8) | (uint32_t(dst[r]) << 12);
        st(cells, r, (t2 << 8) | c);
    }
}

} // namespace walk_detail

// cells: n entries (T[r] << 8) | anything, bits 28..31 clear; ends: for each byte value the
// end of its bucket of rows (exclusive running sums plus counts); kWalkMinLen <= n <=
// kWalkMaxLen, index < n. Writes dst[0..n); the cells are consumed.
inline void walk_chains(uint8_t* cells, uint8_t* dst, uint32_t n, uint32_t index,
                        const uint32_t* ends)
{
    using namespace walk_detail;
    uint32_t r[kWalkChains];
    r[0] = index;
    for (uint32_t w = 1; w < kWalkChains; ++w)
        r[w] = next_row(cells, r[w - 1]);
    for (uint32_t m = 1; m < kWalkChains; m *= 2)
        square(cells, dst, n, ends);
    uint32_t k = 0;
    for (; k + kWalkChains <= n; k += kWalkChains) {
        uint32_t e[kWalkChains];
        for (uint32_t w = 0; w < kWalkChains; ++w)
            e[w] = ld(cells, r[w]);
        for (uint32_t w = 0; w < kWalkChains; ++w) {
            dst[k + w] = uint8_t(e[w]);
            r[w] = e[w] >> 8;
        }
    }
    for (uint32_t w = 0; k + w < n; ++w)
        dst[k + w] = uint8_t(ld(cells, r[w]));
}

} // namespace kel::bzip2
