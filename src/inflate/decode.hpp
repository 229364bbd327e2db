// The inflate decoder engine: decodes one deflate block's symbols into a caller buffer.
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::inflate {

struct Stream {
    const uint8_t* in;   // next source byte
    uint32_t in_len;     // source bytes left
    uint32_t code;       // bit buffer, next stream bit in bit 0
    uint32_t code_bits;  // pending bits, 0..32
    uint8_t* out;        // next byte to write
    uint32_t out_len;    // room left
    uint32_t dst_idx;    // earlier output right before `out`
    uint32_t win_idx;    // ring index that follows the byte before the output buffer
    KelInflateMode mode; // in/out
};

// Decodes until the end of the block, the end of the source or a full destination. The caller
// has checked the pointers and sizes; `s` is updated as the interface describes.
KelResult decode_block(Stream& s, KelInflateState& state) noexcept;

} // namespace kel::inflate
