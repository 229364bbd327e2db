// Move-to-front over byte alphabets, in pieces: the 256-byte state carries the list from one
// call to the next. The forward direction keeps the state as ranks (byte s of the state is the
// position of value s), the inverse as the list itself (byte r is the value at position r);
// the identity is the start of both.
#pragma once

#include "core/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel::bzip2 {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "list words are read little-endian");

// Position of value s in a 256-entry list that holds it: eight entries per step, the first
// zero byte of (word ^ s repeated) found with the borrow trick (exact for the lowest byte).
inline uint32_t mtf_find(const uint8_t* list, uint8_t s)
{
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t bc = ones * s;
    for (uint32_t r = 0;; r += 8) {
        const uint64_t x = core::load64(list + r) ^ bc;
        const uint64_t z = (x - ones) & ~x & (ones << 7);
        if (z != 0) return r + uint32_t(__builtin_ctzll(z) >> 3);
    }
}

// Moves list[r] to the front, shifting list[0..r-1] up by one; returns the value. Moves
// within the first 16 entries are done in two words: each word shifted up by one byte, merged
// with the entries that stay.
inline uint8_t mtf_move(uint8_t* list, uint32_t r)
{
    const uint8_t v = list[r];
    if (r < 8) {
        const uint64_t x = core::load64(list);
        const uint64_t keep = ~uint64_t(0) << 8 << (8 * r);
        core::store64(list, (x & keep) | (((x << 8) | v) & ~keep));
    } else if (r < 16) {
        const uint64_t x = core::load64(list), y = core::load64(list + 8);
        const uint64_t keep = ~uint64_t(0) << 8 << (8 * (r - 8));
        core::store64(list, (x << 8) | v);
        core::store64(list + 8, (y & keep) | (((y << 8) | (x >> 56)) & ~keep));
    } else {
        std::memmove(list + 1, list, r);
        list[0] = v;
    }
    return v;
}

// Writes the identity 0, 1, ..., 255 into the 256-byte state.
void mtf_init(uint8_t* state) noexcept;

// dst[i] = rank of src[i], then src[i] moves to the front. src and dst may be the same array.
void mtf_forward(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* ranks) noexcept;

// dst[i] = value at position src[i], which then moves to the front. src may equal dst.
void mtf_inverse(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list) noexcept;

#if defined(__x86_64__)
#define KELDC_BZIP2_MTF_X86 1
// The forward steps on the list by position (a permutation of 0..255), with AVX-512 BW
// (x86/mtf_avx512.cpp); src may equal dst.
void mtf_list_forward_avx512(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list) noexcept;
#endif

} // namespace kel::bzip2
