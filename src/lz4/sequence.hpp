// The sequence writers and the match extension shared by the fast and HC LZ4 encoders.
#pragma once

#include "lz4/hash.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel::lz4::detail {

// Length extension bytes of a run of x (x >= 15 needs them): 255s and a remainder.
inline int32_t ext_len(int32_t x) noexcept
{
    if (x < 15) return 0;
    if (x < 270) return 1;
    return (x - 15) / 255 + 1;
}

inline uint8_t* put_ext(uint8_t* op, uint32_t x) noexcept
{
    if (x >= 255) {
        const uint32_t k = x / 255;
        std::memset(op, 255, k);
        op += k;
        x -= k * 255;
    }
    *op++ = static_cast<uint8_t>(x);
    return op;
}

using core::common_prefix;

// Writes the literal-only final run of r bytes.
inline uint8_t* put_last_literals(uint8_t* op, const uint8_t* lit, int32_t r) noexcept
{
    if (r >= 15) {
        *op++ = 0xF0;
        op = put_ext(op, static_cast<uint32_t>(r - 15));
    } else {
        *op++ = static_cast<uint8_t>(r << 4);
    }
    std::memcpy(op, lit, static_cast<size_t>(r));
    return op + r;
}

} // namespace kel::lz4::detail
