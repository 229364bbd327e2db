// Forward and inverse Burrows-Wheeler transform of one block.
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::bzip2 {

// Blocks shorter than this take the small-block sort whatever the method.
inline constexpr uint32_t kSmallBlock = 100;

// Work-buffer sizes in bytes (exact, 64-bit): the two-stage and small-block sorts, and the
// doubling sort.
constexpr uint64_t bwt_size_two_stage(uint64_t len)
{
    return 6 * len + 524484;
}
constexpr uint64_t bwt_size_doubling(uint64_t len)
{
    return 18 * len + 80;
}

// Forward transform with method 0..3 (KelBwtSortMethod); an unknown method writes nothing for
// len >= kSmallBlock and returns kelOk. len >= 1 and <= INT32_MAX; the buffer has the size of
// the method. Returns kelOk or kelWarnBudgetExhausted (method 0 only, nothing written).
KelResult bwt_forward(const uint8_t* src, uint8_t* dst, uint32_t len, int32_t* index,
                      uint8_t* buffer, uint32_t method) noexcept;

// Whether the block is a repetition of a shorter string (then some rotations are equal).
// scratch: len entries.
bool is_repetition(const uint8_t* src, uint32_t len, int32_t* scratch) noexcept;

// Sorts the rotations of a block that is no repetition into sa (len entries) by induced
// sorting. area: rotation_sort_size(len) - 4 * len bytes, 4-byte aligned.
size_t rotation_sort_size(uint32_t len) noexcept;
void rotation_sort(const uint8_t* src, uint32_t len, int32_t* sa, uint8_t* area) noexcept;

// Inverse transform: len >= 1, index < len, buffer of 4 * len + 1024 bytes.
void bwt_inverse(const uint8_t* src, uint8_t* dst, uint32_t len, uint32_t index,
                 uint8_t* buffer) noexcept;

} // namespace kel::bzip2
