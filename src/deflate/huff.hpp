// The Huffman stage: deflate codes of LZ77 pairs into a bit stream continued across calls.
#pragma once

#include <cstdint>

#include "keldc.h"

namespace kel::deflate {

// Pairs at or above this count are coded with per-call combined tables of code and extra bits.
inline constexpr uint32_t kBulkPairs = 2048;

struct BitSink {
    uint64_t acc;  // pending bits, oldest in bit 0
    uint32_t bits; // below 32 between appends
    uint8_t* dst;
    uint32_t idx;
};

// Whether every match distance has a deflate code (1..32768).
bool distances_codable(const uint16_t* pairDist, uint32_t count) noexcept;

// Codes the pairs with the per-symbol loop (small) or the combined-table loop (bulk); both write
// the same bits. Whole 32-bit words are stored as they fill; the caller drains the rest.
void huff_encode_small(const uint8_t* pairLitLen, const uint16_t* pairDist, uint32_t count,
                       const KelHuffEntry* litLen, const KelHuffEntry* dist, BitSink& out) noexcept;
void huff_encode_bulk(const uint8_t* pairLitLen, const uint16_t* pairDist, uint32_t count,
                      const KelHuffEntry* litLen, const KelHuffEntry* dist, BitSink& out) noexcept;

} // namespace kel::deflate
