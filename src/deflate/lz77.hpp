// The LZ77 stage's engine: a job record filled by the exports after their checks, and the two
// builds of the matchers (CRC-32C instruction, and the table form of the same hash).
#pragma once

#include "keldc.h"

#include <cstdint>

namespace kel::deflate {

inline constexpr uint32_t kLookahead = 261; // bytes a main-loop position may read ahead

struct Lz77Job {
    const uint8_t* src; // the source, srcLen bytes; position p0 is src[0]
    uint32_t srcLen;
    int32_t p0;
    const uint8_t* window; // history: position p < p0 is window[p - p0]
    uint32_t windowSize;
    int32_t* head;
    int32_t* prev;
    uint32_t hashSize;
    KelHuffEntry* litStats;
    KelHuffEntry* distStats;
    uint8_t* pairLitLen;
    uint16_t* pairDist;
    uint32_t space; // pairs the arrays can take
    KelLZ77Params params;
    bool flush;
    // Results.
    uint32_t consumed;
    uint32_t pairs;
};

// Greedy path (single-probe mode when params.maxChain is 0) and lazy path.
void lz77_fast_portable(Lz77Job& job) noexcept;
void lz77_slow_portable(Lz77Job& job) noexcept;
void lz77_fast_sse42(Lz77Job& job) noexcept;
void lz77_slow_sse42(Lz77Job& job) noexcept;

// Inserts the positions pos0 + i, i = 0..len - 4, with the CRC-32C hash (chain mode).
void insert_chain_portable(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                           uint32_t hashSize, int32_t* prev, uint32_t windowSize) noexcept;
void insert_chain_sse42(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                        uint32_t hashSize, int32_t* prev, uint32_t windowSize) noexcept;

// Dispatching forms: decided once per call from the processor's features.
void lz77_fast(Lz77Job& job) noexcept;
void lz77_slow(Lz77Job& job) noexcept;
void insert_chain(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                  uint32_t hashSize, int32_t* prev, uint32_t windowSize) noexcept;

// The matchers' hash of one little-endian word, by the dispatched kernel (for tests).
uint32_t hash_word_portable(uint32_t w) noexcept;
uint32_t hash_word_sse42(uint32_t w) noexcept;

} // namespace kel::deflate
