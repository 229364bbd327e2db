// The inflate fast loop built for processors with BMI2: flag-free shifts (shrx) and bit-field
// extraction (bzhi) take the bits to consume and the extra bits straight from a table entry.
#include "inflate/fast_loop.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace kel::inflate {
namespace {

struct BitsBmi2 {
    // bzhi reads the bit count from the low byte of `n`.
    [[gnu::target("bmi2")]] static uint64_t low(uint64_t x, uint32_t n)
    {
#if defined(__x86_64__)
        return _bzhi_u64(x, n);
#else
        return detail::BitsPortable::low(x, n);
#endif
    }
};

[[gnu::target("bmi2"), gnu::flatten]] FastStop bmi2_kernel(FastJob& j) noexcept
{
    return detail::fast_body<BitsBmi2>(j);
}

} // namespace

FastStop fast_loop_bmi2(FastJob& j) noexcept { return bmi2_kernel(j); }

} // namespace kel::inflate

#endif
