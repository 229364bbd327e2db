// The matchers' hash and word loads of the LZ4 family: the shared CRC-32C hash (table form and,
// on x86, the instruction form) and the shared unaligned loads.
#pragma once

#include "core/bytes.hpp"
#include "core/crc32c_hash.hpp"

#include <cstdint>

namespace kel::lz4 {

using HashPortable = core::Crc32cHashTable;
using core::load32;
using core::load64;

// Hash steps computed by the instruction where the processor has it (for the tests).
uint32_t crc32c_step_sse42(uint32_t crc, uint32_t word) noexcept;
inline bool have_crc32c_instruction() noexcept
{
    return core::has_crc32c_instruction();
}

} // namespace kel::lz4
