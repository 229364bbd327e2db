// LZO1X encoding: the greedy finder (method 0) and the block-wise finder (method 2).
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::lzo {

constexpr size_t kStateSize = 131096;
constexpr size_t kGreedyEntries = 32768; // uint32 positions
constexpr size_t kFastEntries = 16384;   // uint16 offsets from the block start
constexpr size_t kBlockSize = 49152;
constexpr size_t kMaxDistance = 49151;

// How an encoder run ended: the result, the bytes written, and whether *pDstLen is to be set
// (not when the greedy finder itself ran out of room).
struct EncodeOutcome {
    KelResult result;
    size_t written;
    bool set_length;
};

// CRC-32C of a little-endian 32-bit word from a zero register, no complement.
uint32_t crc32c_word_portable(uint32_t v) noexcept;

// The finders with the table form of the hash.
EncodeOutcome encode_greedy_portable(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                                     uint8_t* table) noexcept;
EncodeOutcome encode_fast_portable(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                                   uint8_t* table) noexcept;

#if defined(__i386__) || defined(__x86_64__)
// The same finders with the CRC-32C instruction (SSE4.2).
uint32_t crc32c_word_sse42(uint32_t v) noexcept;
EncodeOutcome encode_greedy_sse42(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                                  uint8_t* table) noexcept;
EncodeOutcome encode_fast_sse42(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                                uint8_t* table) noexcept;
#endif

// Picks the kernel for this processor. `method` is 0 or 2.
EncodeOutcome encode(int32_t method, const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                     uint8_t* table) noexcept;

} // namespace kel::lzo
