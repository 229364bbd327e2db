// The fastest deflate path: a one-probe greedy LZ77 search whose symbols go straight into the
// bit stream (or into counts), compiled with the CRC-32C instruction as its hash and in table
// form with identical results.
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::deflate::fastest {

// One call's work. The caller fills the inputs; the engine updates the outputs.
struct Job {
    // Search.
    const uint8_t* src;
    uint32_t srcLen;
    int32_t p0; // stream position of src[0]
    const uint8_t* window;
    int32_t windowSize;
    int32_t* head;
    uint32_t hashMask;
    bool flush;
    // Encoding: code tables with lengths of at most 15 bits, the output and the pending bits.
    const KelHuffEntry* lit;
    const KelHuffEntry* dist;
    bool literalFirst; // caller tables and a stream ending within its first 258 bytes
    uint8_t* dst;
    uint32_t room; // bytes that may still be written at dst + written
    uint32_t written;
    uint64_t acc; // pending bits, oldest in bit 0
    uint32_t bits;
    // Statistics.
    uint32_t* litFreq;
    uint32_t* distFreq;
    // Result: bytes consumed from src.
    uint32_t consumed;
};

// Encodes; kelErrSize when the first literal of a short stream leaves fewer than 8 bytes of
// room (nothing is then to be written back), else kelOk.
KelResult encode(Job& job) noexcept;
void count(Job& job) noexcept;

KelResult encode_portable(Job& job) noexcept;
void count_portable(Job& job) noexcept;
#if defined(__x86_64__) || defined(__i386__)
KelResult encode_sse42(Job& job) noexcept;
void count_sse42(Job& job) noexcept;
KelResult encode_avx2(Job& job) noexcept;
void count_avx2(Job& job) noexcept;
#endif

// The hash of the matcher over a little-endian word (for tests of both builds).
uint32_t hash_word_portable(uint32_t w) noexcept;

// Length-limited code lengths of n symbols (n <= 286) from their counts: the merge is repeated
// with every count raised by k = 0, 1, ..., 4095 until no length exceeds maxLen. Returns false
// when even k = 4095 does not fit (the lengths then are those of that last try).
bool limited_lengths(const uint32_t* count, uint32_t n, uint32_t maxLen, uint16_t* len) noexcept;

KelResult gen_tables(const uint32_t* litFreq, const uint32_t* distFreq, KelHuffEntry* litCodes,
                     KelHuffEntry* distCodes) noexcept;
KelResult gen_header(const KelHuffEntry* litCodes, const KelHuffEntry* distCodes, uint8_t* header,
                     uint32_t* headerBytes, uint32_t* headerBits) noexcept;

} // namespace kel::deflate::fastest
