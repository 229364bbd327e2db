// The fastest path built for processors with AVX2 and BMI2: the CRC-32C instruction as its
// hash, matches extended thirty-two bytes a step, and the bit writer's shifts without the
// count register.
#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "core/bytes.hpp"
#include "core/crc32c_hash.hpp"
#include "deflate/fastest/fastest.hpp"
#include "deflate/fastest/tables.hpp"

namespace kel::deflate_fastest {
namespace {

#define KELDC_FASTEST_TARGET [[gnu::target("avx2,bmi,bmi2,sse4.2")]]
#define KELDC_FASTEST_VECTOR 2
using Hash = core::Crc32cHashSse42;
#include "deflate/fastest/engine.inc"

} // namespace

KELDC_FASTEST_TARGET KelResult encode_avx2(Job& job) noexcept { return run_encode(job); }
KELDC_FASTEST_TARGET void count_avx2(Job& job) noexcept { run_count(job); }
#undef KELDC_FASTEST_TARGET
#undef KELDC_FASTEST_VECTOR

} // namespace kel::deflate_fastest
