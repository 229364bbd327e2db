// The fastest path built with the table form of the CRC-32C hash, and the choice between it and
// the build with the CRC-32C instruction (same hashes, so the same output).
#include "deflate/fastest/fastest.hpp"

#include <algorithm>
#include <cstring>

#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/crc32c_hash.hpp"
#include "deflate/fastest/tables.hpp"

namespace kel::deflate_fastest {
namespace {

#define KELDC_FASTEST_TARGET
using Hash = core::Crc32cHashTable;
#include "deflate/fastest/engine.inc"
#undef KELDC_FASTEST_TARGET

} // namespace

KelResult encode_portable(Job& job) noexcept { return run_encode(job); }
void count_portable(Job& job) noexcept { run_count(job); }
uint32_t hash_word_portable(uint32_t w) noexcept { return Hash::word(w); }

constexpr uint32_t kAvx2Build = core::kSse42 | core::kAvx2 | core::kBmi2;

KelResult encode(Job& job) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    const uint32_t f = core::cpu_features();
    if (core::has(f, kAvx2Build)) return encode_avx2(job);
    if (core::has(f, core::kSse42)) return encode_sse42(job);
#endif
    return encode_portable(job);
}

void count(Job& job) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    const uint32_t f = core::cpu_features();
    if (core::has(f, kAvx2Build)) return count_avx2(job);
    if (core::has(f, core::kSse42)) return count_sse42(job);
#endif
    count_portable(job);
}

} // namespace kel::deflate_fastest
