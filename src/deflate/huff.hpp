// The Huffman stage: deflate codes of LZ77 pairs into a bit stream continued across calls.
#pragma once

#include "keldc.h"

#include <cstdint>

namespace kel::deflate {

// Pairs at or above this count are coded with per-call combined tables of code and extra bits.
inline constexpr uint32_t kBulkPairs = 2048;

struct BitSink {
    uint64_t acc;  // pending bits, oldest in bit 0
    uint32_t bits; // pending bits (at most 16 on entry, below 32 on return)
    uint8_t* dst;
    uint32_t idx;
};

// Whether every match distance has a deflate code (1..32768).
bool distances_codable(const uint16_t* pairDist, uint32_t count) noexcept;

// Codes the pairs with the per-symbol loop (small) or the combined-table loop (bulk); both write
// the same bits. Every pair but the last is followed by an 8-byte store that keeps only the
// finished bytes (within the caller's room of 48 bits per pair); the rest of the pending bits
// stays in the sink for the caller to drain.
void huff_encode_small(const uint8_t* pairLitLen, const uint16_t* pairDist, uint32_t count,
                       const KelHuffEntry* litLen, const KelHuffEntry* dist, BitSink& out) noexcept;
void huff_encode_bulk(const uint8_t* pairLitLen, const uint16_t* pairDist, uint32_t count,
                      const KelHuffEntry* litLen, const KelHuffEntry* dist, BitSink& out) noexcept;

} // namespace kel::deflate
