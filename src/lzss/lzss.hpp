// LZSS coding over a 32 KB window: token layout, hash constants and the stage entry points.
#pragma once

#include "keldc.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kel::lzss {

constexpr uint32_t kWindow = 32768; // history kept, and one more than the largest distance
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxCandidates = 16;
constexpr int32_t kNoPosition = -32768; // at least a window before position 0

// The three hash tables, 256 values below 32768 each, one block of 768 values. The first values
// of each table are fixed (they shape the encoder's choice of matches and so its output); the
// rest come from a xorshift32 sequence per table (seeds 0x2545F491, 0x9E3779B9, 0x85EBCA6B, shifts
// 13, 17, 5), each value the top 15 bits of the next number.
constexpr std::array<uint16_t, 768> make_hash_tables()
{
    constexpr uint16_t fixed[3][3] = {{18845, 15810, 11527}, {23403, 25964, 0}, {23616, 7640, 0}};
    constexpr size_t fixed_count[3] = {3, 2, 2};
    constexpr uint32_t seeds[3] = {0x2545F491u, 0x9E3779B9u, 0x85EBCA6Bu};
    std::array<uint16_t, 768> t{};
    for (size_t k = 0; k < 3; ++k) {
        uint32_t x = seeds[k];
        for (size_t i = 0; i < 256; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            t[256 * k + i] = i < fixed_count[k] ? fixed[k][i] : uint16_t(x >> 17);
        }
    }
    return t;
}
inline constexpr std::array<uint16_t, 768> kHashTables = make_hash_tables();
static_assert(kHashTables[0] == 18845 && kHashTables[256] == 23403 && kHashTables[513] == 7640);

// The decoder's view of the record.
struct DecodeState {
    uint8_t* history;
    int32_t pendingCount;
    uint32_t pendingBits; // left-aligned
    int32_t distance;     // of an unfinished match
    int32_t remaining;    // bytes of that match still to copy
    uint8_t historyArea[kWindow];
};
static_assert(sizeof(DecodeState) <= sizeof(KelLzssState));

void encode_init(KelLzssState& s) noexcept;
// Codes src[0..src_len) into dst[0..dst_len); `consumed` and `written` report the progress.
KelResult encode(KelLzssState& s, const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len,
                 size_t& consumed, size_t& written) noexcept;
KelResult flush(KelLzssState& s, uint8_t* dst, size_t dst_len, size_t& written) noexcept;

void decode_init(DecodeState& s) noexcept;
KelResult decode(DecodeState& s, const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len,
                 size_t& consumed, size_t& written) noexcept;

} // namespace kel::lzss
