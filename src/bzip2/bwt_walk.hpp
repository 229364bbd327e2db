// Output walk of the inverse Burrows-Wheeler transform with two independent chains.
//
// Output byte k is the first-column byte of row r(k), where r(0) is the primary index and
// r(k+1) = T[r(k)]. Walking that chain is one dependent load per byte. Composing T with itself
// gives T^2, and then the chains of the even and the odd positions are independent, so two
// loads are in flight at a time. More chains (T^4, T^8) were measured slower on real blocks:
// each composition is a pass of n scattered loads and costs more than the shorter walk saves.
// The composition stays within the caller's buffers: while T^2 is formed, T keeps its 20 bits in
// each cell, 12 bits of the new entry go to the cell's other bits and 8 to the destination byte
// of the same row, which the output has not reached yet; a sequential pass then puts the new
// entry back together with the row's first-column byte. Composition is exact for any
// permutation, so the bytes are those of the plain walk for any input, a real transform or not.
#pragma once

#include <cstdint>
#include <cstring>

namespace kel::bzip2 {

// Blocks the two-chain walk takes: row numbers must fit in 20 bits.
inline constexpr uint32_t kWalkMaxLen = 1u << 20;
inline constexpr uint32_t kWalkMinLen = 64;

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

// Cells hold (T[r] << 8) | x with T a permutation of rows; afterwards (T[T[r]] << 8) | F[r],
// F[r] the byte value whose bucket (rows below ends[F[r]]) holds r.
inline void square(uint8_t* cells, uint8_t* dst, uint32_t n, const uint32_t* ends)
{
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t v = ld(cells, r);
        const uint32_t t2 = next_row(cells, (v >> 8) & 0xFFFFFu);
        st(cells, r, (v & 0x0FFFFF00u) | (t2 & 0xFFu) | ((t2 & 0xF00u) << 20));
        dst[r] = uint8_t(t2 >> 12);
    }
    uint32_t r = 0;
    for (uint32_t c = 0; c < 256; ++c) {
        for (const uint32_t end = ends[c]; r < end; ++r) {
            const uint32_t v = ld(cells, r);
            const uint32_t t2 = (v & 0xFFu) | ((v >> 28) << 8) | (uint32_t(dst[r]) << 12);
            st(cells, r, (t2 << 8) | c);
        }
    }
}

} // namespace walk_detail

// cells: n entries (T[r] << 8) | anything, bits 28..31 clear; ends: for each byte value the
// end of its bucket of rows (exclusive running sums plus counts); kWalkMinLen <= n <=
// kWalkMaxLen, index < n. Writes dst[0..n) eight bytes at a time; the cells are consumed.
inline void walk_chains(uint8_t* cells, uint8_t* dst, uint32_t n, uint32_t index,
                        const uint32_t* ends)
{
    using namespace walk_detail;
    uint32_t even = index;
    uint32_t odd = next_row(cells, index);
    square(cells, dst, n, ends);
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t w = 0;
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t a = ld(cells, even);
            const uint32_t b = ld(cells, odd);
            w |= uint64_t(a & 0xFFu) << (16 * j) | uint64_t(b & 0xFFu) << (16 * j + 8);
            even = a >> 8;
            odd = b >> 8;
        }
        std::memcpy(dst + k, &w, 8);
    }
    for (; k + 2 <= n; k += 2) {
        const uint32_t a = ld(cells, even);
        const uint32_t b = ld(cells, odd);
        dst[k] = uint8_t(a);
        dst[k + 1] = uint8_t(b);
        even = a >> 8;
        odd = b >> 8;
    }
    if (k < n) dst[k] = uint8_t(ld(cells, even));
}

} // namespace kel::bzip2
