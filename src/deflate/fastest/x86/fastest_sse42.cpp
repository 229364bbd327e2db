// The fastest path built with the SSE4.2 CRC-32C instruction as its hash.
#include <algorithm>
#include <cstring>

#include <nmmintrin.h>

#include "core/bytes.hpp"
#include "core/crc32c_hash.hpp"
#include "deflate/fastest/fastest.hpp"
#include "deflate/fastest/tables.hpp"

namespace kel::deflate_fastest {
namespace {

#define KELDC_FASTEST_TARGET [[gnu::target("sse4.2")]]
#define KELDC_FASTEST_VECTOR 1
using Hash = core::Crc32cHashSse42;
#include "deflate/fastest/engine.inc"

} // namespace

KELDC_FASTEST_TARGET KelResult encode_sse42(Job& job) noexcept { return run_encode(job); }
KELDC_FASTEST_TARGET void count_sse42(Job& job) noexcept { run_count(job); }
#undef KELDC_FASTEST_TARGET
#undef KELDC_FASTEST_VECTOR

} // namespace kel::deflate_fastest
