// The high-compression LZ4 encoder: hash chains over stream positions kept between calls, and
// a parse that looks ahead over up to three overlapping matches. The engine (hc_encode.cpp) is a
// template over the hash, built with the table form and with the CRC-32C instruction.
#pragma once

#include "keldc.h"
#include "lz4/hash.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel::lz4 {

inline constexpr int32_t kHcHeadEntries = 32768;
inline constexpr int32_t kHcChainEntries = 65536;

struct HcJob {
    const uint8_t* src;
    int32_t n;
    int32_t sidx;        // stream position of src[0]; sidx + n fits in int32
    const uint8_t* dict; // non-null: the separate-dictionary path
    int32_t dict_len;
    uint8_t* dst;
    int32_t cap;
    uint8_t* head;    // 32,768 positions
    uint8_t* chain;   // 65,536 positions
    int32_t max_cand; // candidates per search
};

// kelOk with the block length in `written`, or kelWarnDstFull.
KelResult encode_hc(const HcJob& job, int32_t& written) noexcept;
KelResult encode_hc_sse42(const HcJob& job, int32_t& written) noexcept;
KelResult encode_hc_portable(const HcJob& job, int32_t& written) noexcept;

} // namespace kel::lz4
