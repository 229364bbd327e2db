// Entry of the fast and dictionary encoders: picks the CRC-32C kernel once per call.
#include "lz4/fast_encode.hpp"

#include "core/cpu.hpp"

namespace kel::lz4 {

FastResult encode_fast_portable(Layout layout, bool bounded, const FastJob& job) noexcept
{
    return detail::encode_fast_all<HashPortable>(layout, bounded, job);
}

FastResult encode_fast(Layout layout, bool bounded, const FastJob& job) noexcept
{
    if (have_crc32c_instruction()) return encode_fast_sse42(layout, bounded, job);
    return encode_fast_portable(layout, bounded, job);
}

} // namespace kel::lz4
