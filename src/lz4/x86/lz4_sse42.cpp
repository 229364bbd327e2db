// The LZ4 matchers built with the SSE4.2 CRC-32C instruction as their hash. The whole search
// loop is flattened into each kernel so that the instruction is inlined in it.
#include "lz4/fast_encode.hpp"
#include "lz4/hc_encode.hpp"

namespace kel::lz4 {
namespace {

using HashSse42 = core::Crc32cHashSse42;

template <Layout kL, bool kBounded>
[[gnu::target("sse4.2"), gnu::flatten]] FastResult fast_kernel(const FastJob& job) noexcept
{
    return detail::encode_fast_body<HashSse42, kL, kBounded>(job);
}

template <bool kSep>
[[gnu::target("sse4.2"), gnu::flatten]] KelResult hc_kernel(const HcJob& job,
                                                            int32_t& written) noexcept
{
    return detail::encode_hc_body<HashSse42, kSep>(job, written);
}

} // namespace

FastResult encode_fast_sse42(Layout layout, bool bounded, const FastJob& job) noexcept
{
    switch (layout) {
    case Layout::kT16:
        return bounded ? fast_kernel<Layout::kT16, true>(job)
                       : fast_kernel<Layout::kT16, false>(job);
    case Layout::kT32:
        return bounded ? fast_kernel<Layout::kT32, true>(job)
                       : fast_kernel<Layout::kT32, false>(job);
    case Layout::kSame:
        return bounded ? fast_kernel<Layout::kSame, true>(job)
                       : fast_kernel<Layout::kSame, false>(job);
    case Layout::kSep:
        break;
    }
    return bounded ? fast_kernel<Layout::kSep, true>(job) : fast_kernel<Layout::kSep, false>(job);
}

KelResult encode_hc_sse42(const HcJob& job, int32_t& written) noexcept
{
    return job.dict != nullptr ? hc_kernel<true>(job, written) : hc_kernel<false>(job, written);
}

[[gnu::target("sse4.2")]] uint32_t crc32c_step_sse42(uint32_t crc, uint32_t word) noexcept
{
    return HashSse42::step(crc, word);
}

} // namespace kel::lz4
