// LZO1X encoder with the table form of the CRC-32C hash, and the choice of kernel per call.
#include "lzo/encode.hpp"

#include <cstring>

#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/crc32c_hash.hpp"

namespace kel::lzo {
namespace {

#define KEL_LZO_TARGET
inline uint32_t hash_word(uint32_t v) noexcept { return core::Crc32cHashTable::word(v); }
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
    if (core::has_crc32c_instruction()) {
        return method == 0 ? encode_greedy_sse42(src, n, dst, cap, table)
                           : encode_fast_sse42(src, n, dst, cap, table);
    }
#endif
    return method == 0 ? encode_greedy_portable(src, n, dst, cap, table)
                       : encode_fast_portable(src, n, dst, cap, table);
}

} // namespace kel::lzo
