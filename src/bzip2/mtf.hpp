// Move-to-front over byte alphabets, in pieces: the 256-byte state carries the list from one
// call to the next. The forward direction keeps the state as ranks (byte s of the state is the
// position of value s), the inverse as the list itself (byte r is the value at position r);
// the identity is the start of both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel::bzip2 {

// Writes the identity 0, 1, ..., 255 into the 256-byte state.
void mtf_init(uint8_t* state) noexcept;

// dst[i] = rank of src[i], then src[i] moves to the front. src and dst may be the same array.
void mtf_forward(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* ranks) noexcept;

// dst[i] = value at position src[i], which then moves to the front. src may equal dst.
void mtf_inverse(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list) noexcept;

} // namespace kel::bzip2
