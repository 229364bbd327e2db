// Constant tables of the deflate encoder stages: the RFC 1951 length and distance codes with
// their extra bits and bases, and the CRC-32C tables of the matchers' hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kel::deflate {

inline constexpr int kLitLenSymbols = 286;
inline constexpr int kDistSymbols = 30;
inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 258;

// Extra bits and bases of the 29 length codes (bases as length - 3) and of the 30 distance
// codes (bases as distance - 1).
inline constexpr std::array<uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                       4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                       9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Each code's base follows the previous code's values: base[c + 1] = base[c] + 2^extra[c].
template <class T, size_t N>
constexpr std::array<T, N> make_bases(const std::array<uint8_t, N>& extra)
{
    std::array<T, N> b{};
    unsigned v = 0;
    for (size_t c = 0; c < N; ++c) {
        b[c] = static_cast<T>(v);
        v += 1u << extra[c];
    }
    return b;
}

constexpr std::array<uint8_t, 29> make_length_base()
{
    std::array<uint8_t, 29> b = make_bases<uint8_t>(kLengthExtra);
    b[28] = 255; // length 258 has a code of its own
    return b;
}
inline constexpr auto kLengthBase = make_length_base();
static_assert(kLengthBase[27] == 224 && kLengthBase[8] == 8);

inline constexpr auto kDistBase = make_bases<uint16_t>(kDistExtra);
static_assert(kDistBase[29] == 24576);

// lengthCode (0..28) by length - 3.
constexpr std::array<uint8_t, 256> make_length_code()
{
    std::array<uint8_t, 256> t{};
    for (size_t c = 0; c < 28; ++c)
        for (size_t v = kLengthBase[c]; v < kLengthBase[c] + (size_t{1} << kLengthExtra[c]); ++v)
            t[v] = static_cast<uint8_t>(c);
    t[255] = 28;
    return t;
}
inline constexpr auto kLengthCode = make_length_code();
static_assert(kLengthCode[0] == 0 && kLengthCode[254] == 27 && kLengthCode[255] == 28);

// distCode (0..29) by d - 1 for d <= 256, and by 256 + ((d - 1) >> 7) above.
constexpr std::array<uint8_t, 512> make_dist_code()
{
    std::array<uint8_t, 512> t{};
    for (size_t c = 0; c < 30; ++c)
        for (size_t v = kDistBase[c]; v < kDistBase[c] + (size_t{1} << kDistExtra[c]); ++v) {
            if (v < 256)
                t[v] = static_cast<uint8_t>(c);
            else
                t[256 + (v >> 7)] = static_cast<uint8_t>(c);
        }
    return t;
}
inline constexpr auto kDistCode = make_dist_code();
static_assert(kDistCode[255] == 15 && kDistCode[256 + 2] == 16 && kDistCode[511] == 29);

// distCode for t = d - 1 in 0..32767.
constexpr unsigned dist_code(unsigned t)
{
    return t < 256 ? kDistCode[t] : kDistCode[256 + (t >> 7)];
}

} // namespace kel::deflate
