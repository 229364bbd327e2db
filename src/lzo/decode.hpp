// LZO1X decoding: single or concatenated streams, and the multi-part container.
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::lzo {

// Decodes src[0..src_len) as one LZO1X stream or several back to back into dst with room for
// `cap` bytes; matches may reach back to dst[0]. On kelOk `produced` holds the output length;
// on kelErrBrokenStream it holds what was written before the failing instruction.
KelResult decode_streams(const uint8_t* src, size_t src_len, uint8_t* dst, size_t cap,
                         size_t& produced) noexcept;

// Whole-call decoding: the empty and end-marker sources, the container test and the container,
// else decode_streams with capacity *dst_len. Writes *dst_len only on success.
KelResult decode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) noexcept;

} // namespace kel::lzo
