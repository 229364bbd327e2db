// The LZ77 stage with the table form of the matchers' CRC-32C hash, and the dispatch between it
// and the build that uses the CRC-32C instruction (x86/lz77_sse42.cpp); both give the same pairs.
#include "deflate/lz77.hpp"

#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/crc32c_hash.hpp"
#include "deflate/tables.hpp"

#include <algorithm>
#include <cstring>

namespace kel::deflate {
namespace {

#define KELDC_LZ77_TARGET
using Hash = core::Crc32cHashTable;
#include "deflate/lz77_engine.inc"
#undef KELDC_LZ77_TARGET

bool use_sse42() noexcept
{
    return core::has_crc32c_instruction();
}

} // namespace

void lz77_fast_portable(Lz77Job& job) noexcept
{
    run_fast(job);
}
void lz77_slow_portable(Lz77Job& job) noexcept
{
    run_slow(job);
}
void insert_chain_portable(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                           uint32_t hashSize, int32_t* prev, uint32_t windowSize) noexcept
{
    run_insert_chain(bytes, len, pos0, head, hashSize, prev, windowSize);
}
uint32_t hash_word_portable(uint32_t w) noexcept
{
    return Hash::word(w);
}

void lz77_fast(Lz77Job& job) noexcept
{
    if (use_sse42())
        lz77_fast_sse42(job);
    else
        lz77_fast_portable(job);
}

void lz77_slow(Lz77Job& job) noexcept
{
    if (use_sse42())
        lz77_slow_sse42(job);
    else
        lz77_slow_portable(job);
}

void insert_chain(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                  uint32_t hashSize, int32_t* prev, uint32_t windowSize) noexcept
{
    if (use_sse42())
        insert_chain_sse42(bytes, len, pos0, head, hashSize, prev, windowSize);
    else
        insert_chain_portable(bytes, len, pos0, head, hashSize, prev, windowSize);
}

} // namespace kel::deflate
