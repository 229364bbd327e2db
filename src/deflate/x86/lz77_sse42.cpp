// The LZ77 stage built with the SSE4.2 CRC-32C instruction as the matchers' hash.
#include "core/bytes.hpp"
#include "core/crc32c_hash.hpp"
#include "deflate/lz77.hpp"
#include "deflate/tables.hpp"

#include <algorithm>
#include <cstring>
#include <nmmintrin.h>

namespace kel::deflate {
namespace {

// The engine include below is compiled against this attribute and the Hash alias, so both must
// come before it. Inside the unnamed namespace its functions stay local to this build.
#define KELDC_LZ77_TARGET [[gnu::target("sse4.2")]]
using Hash = core::Crc32cHashSse42;
#include "deflate/lz77_engine.inc"

} // namespace

// Call only on a processor with SSE4.2. The wrapper carries the attribute too, since a function
// without it could not inline the engine's SSE4.2 code.
KELDC_LZ77_TARGET void lz77_fast_sse42(Lz77Job& job) noexcept
{
    run_fast(job);
}
KELDC_LZ77_TARGET void lz77_slow_sse42(Lz77Job& job) noexcept
{
    run_slow(job);
}
KELDC_LZ77_TARGET void insert_chain_sse42(const uint8_t* bytes, uint32_t len, int32_t pos0,
                                          int32_t* head, uint32_t hashSize, int32_t* prev,
                                          uint32_t windowSize) noexcept
{
    run_insert_chain(bytes, len, pos0, head, hashSize, prev, windowSize);
}
KELDC_LZ77_TARGET uint32_t hash_word_sse42(uint32_t w) noexcept
{
    return Hash::word(w);
}
#undef KELDC_LZ77_TARGET

} // namespace kel::deflate
