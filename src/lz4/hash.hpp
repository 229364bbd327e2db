// The matchers' hash: one step of the CRC-32C register update (reflected polynomial 0x82F63B78,
// no preset, no final complement) over a little-endian 32-bit word. HashPortable computes it with
// a table; the SSE4.2 kernels use the instruction and give the same values.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace kel::lz4 {

constexpr std::array<uint32_t, 256> make_crc32c_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((0u - (c & 1u)) & 0x82F63B78u);
        t[i] = c;
    }
    return t;
}
inline constexpr auto kCrc32cTable = make_crc32c_table();
static_assert(kCrc32cTable[128] == 0x82F63B78u);

struct HashPortable {
    static uint32_t step(uint32_t crc, uint32_t word) noexcept
    {
        uint32_t c = crc ^ word;
        c = kCrc32cTable[c & 0xFFu] ^ (c >> 8);
        c = kCrc32cTable[c & 0xFFu] ^ (c >> 8);
        c = kCrc32cTable[c & 0xFFu] ^ (c >> 8);
        c = kCrc32cTable[c & 0xFFu] ^ (c >> 8);
        return c;
    }
};

inline uint32_t load32(const uint8_t* p) noexcept
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // the targets are little-endian
}
inline uint64_t load64(const uint8_t* p) noexcept
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Hash steps computed by the instruction where the processor has it (for the tests).
uint32_t crc32c_step_sse42(uint32_t crc, uint32_t word) noexcept;
bool have_crc32c_instruction() noexcept;

} // namespace kel::lz4
