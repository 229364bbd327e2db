// The fast LZ4 encoder (one hash probe per position, accelerating steps, no chains) with its
// table layouts and history paths. The engine (fast_encode.cpp) is a template over the hash, built
// with the table form and with the CRC-32C instruction.
#pragma once

#include "lz4/hash.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel::lz4 {

// kT16 / kT32: the plain encoder with 16- or 32-bit entries (positions from source[0]).
// kSame / kSep: the dictionary encoders' same-buffer and separate-dictionary paths (32-bit
// stream positions, history kept in the table from earlier calls).
enum class Layout { kT16, kT32, kSame, kSep };

struct FastJob {
    const uint8_t* src;
    int32_t n;
    int32_t sidx;        // stream position of src[0] (0 for the plain encoder)
    const uint8_t* dict; // kSep only
    int32_t dict_len;    // kSep only
    uint8_t* dst;
    int32_t cap; // bounded form only
    uint8_t* table;
};

struct FastResult {
    int32_t covered; // input bytes that the block covers
    int32_t written; // block length
};

FastResult encode_fast(Layout layout, bool bounded, const FastJob& job) noexcept;

// The CRC-32C instruction kernel and the portable twin, chosen by encode_fast.
FastResult encode_fast_sse42(Layout layout, bool bounded, const FastJob& job) noexcept;
FastResult encode_fast_portable(Layout layout, bool bounded, const FastJob& job) noexcept;

} // namespace kel::lz4
