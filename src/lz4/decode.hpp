// LZ4 block decoding: one whole block per call, with optional history in front of the output
// (earlier output kept in the destination buffer and a separate dictionary).
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::lz4 {

struct DecodeJob {
    const uint8_t* src;
    size_t src_len;
    uint8_t* origin;     // history coordinate 0
    int64_t out_coord;   // coordinate of the first output byte
    size_t cap;          // capacity from origin + out_coord
    const uint8_t* dict; // coordinates below dict_len read here (dict_len 0: no dictionary)
    int64_t dict_len;
};

struct DecodeResult {
    KelResult status; // kelOk, the warnings, kelErrSize (length overflow), kelErrSrcData
    size_t produced;  // bytes written at kelOk
    size_t consumed;  // source bytes read at kelOk and after the warnings
};

// Without a dictionary: stops with kelOk as soon as a literal run fills the capacity.
DecodeResult decode_block(const DecodeJob& job) noexcept;
// With a dictionary (dict_len >= 1): a full destination is reported by the next match.
DecodeResult decode_block_dict(const DecodeJob& job) noexcept;

// The kernels that the two choose from: the portable loop, and on x86 the one with 64-byte
// copies for processors with AVX-512 (same results byte for byte).
DecodeResult decode_block_portable(const DecodeJob& job) noexcept;
DecodeResult decode_block_dict_portable(const DecodeJob& job) noexcept;
#if defined(__x86_64__) || defined(__i386__)
DecodeResult decode_block_avx512(const DecodeJob& job) noexcept;
DecodeResult decode_block_dict_avx512(const DecodeJob& job) noexcept;
#endif

} // namespace kel::lz4
