// LZO1X encoder with the CRC-32C instruction as the matchers' hash.
#if defined(__i386__) || defined(__x86_64__)
#include <cstring>

#include "core/bytes.hpp"
#include "core/crc32c_hash.hpp"
#include "lzo/encode.hpp"

namespace kel::lzo {
namespace {

// The attribute enables SSE4.2 instructions for single functions, so the rest of the program can
// still be built for processors without them.
#define KEL_LZO_TARGET [[gnu::target("sse4.2")]]
KEL_LZO_TARGET inline uint32_t hash_word(uint32_t v) noexcept { return core::Crc32cHashSse42::word(v); }
#include "lzo/encode_body.inc"
#undef KEL_LZO_TARGET

} // namespace

// The macro is undefined by this point, so the exported functions spell the attribute out. On a
// processor without SSE4.2 the CRC instruction faults, so the check for it has to come before any
// call to these three.
[[gnu::target("sse4.2")]] uint32_t crc32c_word_sse42(uint32_t v) noexcept { return hash_word(v); }

[[gnu::target("sse4.2")]] EncodeOutcome encode_greedy_sse42(const uint8_t* src, size_t n,
                                                            uint8_t* dst, size_t cap,
                                                            uint8_t* table) noexcept
{
    return greedy(src, n, dst, cap, table);
}

[[gnu::target("sse4.2")]] EncodeOutcome encode_fast_sse42(const uint8_t* src, size_t n,
                                                          uint8_t* dst, size_t cap,
                                                          uint8_t* table) noexcept
{
    return fast(src, n, dst, cap, table);
}

} // namespace kel::lzo

#endif
