// The matchers' hash: one step of the CRC-32C register update (reflected polynomial 0x82F63B78,
// no preset, no final complement) over a little-endian 32-bit word.
//
// Crc32cHashTable computes it with four slicing tables; Crc32cHashSse42 (x86) with the
// instruction, inside functions built for SSE4.2. Both give the same values, so a matcher that
// is a template over the hash finds the same matches either way. `step(crc, w)` folds a word
// into a running register; `word(w)` hashes a word on its own (register 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#endif

namespace kel::core {

inline constexpr uint32_t kPolyCrc32c = 0x82F63B78u; // 0x1EDC6F41 reflected

template <size_t K> using CrcSliceTables = std::array<std::array<uint32_t, 256>, K>;

// Slicing tables of a reflected CRC: entry i of table k is the register after byte i followed
// by k zero bytes, starting from 0.
template <size_t K> constexpr CrcSliceTables<K> make_reflected_crc_tables(uint32_t poly)
{
    CrcSliceTables<K> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c >> 1) ^ ((0u - (c & 1u)) & poly);
        t[0][i] = c;
    }
    for (size_t k = 1; k < K; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

inline constexpr auto kCrc32cTables = make_reflected_crc_tables<4>(kPolyCrc32c);
static_assert(kCrc32cTables[0][128] == kPolyCrc32c);

struct Crc32cHashTable {
    static constexpr uint32_t step(uint32_t crc, uint32_t w) noexcept
    {
        const uint32_t c = crc ^ w;
        return kCrc32cTables[3][c & 0xFFu] ^ kCrc32cTables[2][(c >> 8) & 0xFFu] ^
               kCrc32cTables[1][(c >> 16) & 0xFFu] ^ kCrc32cTables[0][c >> 24];
    }
    static constexpr uint32_t word(uint32_t w) noexcept { return step(0, w); }
};

#if defined(__x86_64__) || defined(__i386__)
struct Crc32cHashSse42 {
    [[gnu::target("sse4.2")]] static uint32_t step(uint32_t crc, uint32_t w) noexcept
    {
        return _mm_crc32_u32(crc, w);
    }
    [[gnu::target("sse4.2")]] static uint32_t word(uint32_t w) noexcept
    {
        return _mm_crc32_u32(0, w);
    }

    // The register after the 8 bytes at p (the data kernels of the checksum family).
    [[gnu::target("sse4.2"), gnu::always_inline]] static inline uint32_t
    step8(uint32_t crc, const uint8_t* p) noexcept
    {
#if defined(__x86_64__)
        uint64_t v;
        __builtin_memcpy(&v, p, 8);
        return static_cast<uint32_t>(_mm_crc32_u64(crc, v));
#else
        uint32_t a, b;
        __builtin_memcpy(&a, p, 4);
        __builtin_memcpy(&b, p + 4, 4);
        return _mm_crc32_u32(_mm_crc32_u32(crc, a), b);
#endif
    }

    // The register after the machine word at p: 8 bytes on x86-64, 4 on i386.
    [[gnu::target("sse4.2"), gnu::always_inline]] static inline uint32_t
    step_word(uint32_t crc, const uint8_t* p) noexcept
    {
#if defined(__x86_64__)
        return step8(crc, p);
#else
        uint32_t v;
        __builtin_memcpy(&v, p, 4);
        return _mm_crc32_u32(crc, v);
#endif
    }
};
#endif

// True when this call may use Crc32cHashSse42 (the processor has the instruction and the test
// mask allows it).
bool has_crc32c_instruction() noexcept;

} // namespace kel::core
