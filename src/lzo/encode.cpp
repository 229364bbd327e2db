// LZO1X encoder with the table form of the CRC-32C hash, and the choice of kernel per call.
#include "lzo/encode.hpp"

#include <array>
#include <cstring>

#include "core/cpu.hpp"

namespace kel::lzo {
namespace {

// Four tables for one step of the reflected CRC-32C register update per byte of a word:
// kCrcTables[k][b] is the register after byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 4> make_crc32c_tables()
{
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((0u - (c & 1u)) & 0x82F63B78u);
        t[0][i] = c;
    }
    for (size_t k = 1; k < 4; ++k)
        for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr auto kCrcTables = make_crc32c_tables();
static_assert(kCrcTables[0][128] == 0x82F63B78u);

#define KEL_LZO_TARGET
inline uint32_t hash_word(uint32_t v) noexcept
{
    return kCrcTables[3][v & 0xFF] ^ kCrcTables[2][(v >> 8) & 0xFF] ^
           kCrcTables[1][(v >> 16) & 0xFF] ^ kCrcTables[0][v >> 24];
}
#include "lzo/encode_body.inc"
#undef KEL_LZO_TARGET

} // namespace

uint32_t crc32c_word_portable(uint32_t v) noexcept { return hash_word(v); }

EncodeOutcome encode_greedy_portable(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                                     uint8_t* table) noexcept
{
    return greedy(src, n, dst, cap, table);
}

EncodeOutcome encode_fast_portable(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                                   uint8_t* table) noexcept
{
    return fast(src, n, dst, cap, table);
}

EncodeOutcome encode(int32_t method, const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                     uint8_t* table) noexcept
{
#if defined(__i386__) || defined(__x86_64__)
    if (core::has(core::cpu_features(), core::kSse42)) {
        return method == 0 ? encode_greedy_sse42(src, n, dst, cap, table)
                           : encode_fast_sse42(src, n, dst, cap, table);
    }
#endif
    return method == 0 ? encode_greedy_portable(src, n, dst, cap, table)
                       : encode_fast_portable(src, n, dst, cap, table);
}

} // namespace kel::lzo
