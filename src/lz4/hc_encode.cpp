// Entry of the HC encoder: picks the CRC-32C kernel once per call.
#include "lz4/hc_encode.hpp"

namespace kel::lz4 {

KelResult encode_hc_portable(const HcJob& job, int32_t& written) noexcept
{
    return job.dict != nullptr ? detail::encode_hc_body<HashPortable, true>(job, written)
                               : detail::encode_hc_body<HashPortable, false>(job, written);
}

KelResult encode_hc(const HcJob& job, int32_t& written) noexcept
{
    if (have_crc32c_instruction()) return encode_hc_sse42(job, written);
    return encode_hc_portable(job, written);
}

} // namespace kel::lz4
