// Conversion between a block's 64 coefficients and their bit planes (bit t of plane k is bit k
// of coefficient t), as 8 x 8 bit-matrix transposes of byte-sized tiles; and the choice of the
// kernels that do it.
#include "core/cpu.hpp"
#include "zfp/block.hpp"

namespace kel::zfp {
namespace {

// Transposes the 8 x 8 bit matrix whose row r is byte r and column c bit c of that byte.
constexpr uint64_t transpose8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}
static_assert(transpose8(0x0000000000000002ull) == 0x0000000000000100ull);
static_assert(transpose8(0x8000000000000000ull) == 0x8000000000000000ull);
static_assert(transpose8(0x0000000000000080ull) == 0x0100000000000000ull);

} // namespace

void to_planes_portable(const uint32_t* u, uint64_t* plane, int kmin) noexcept
{
    const int jmin = kmin / 8;
    for (int k = 8 * jmin; k < 32; ++k)
        plane[k] = 0;
    for (int g = 0; g < 8; ++g) {
        const uint32_t* c = u + 8 * g;
        for (int j = jmin; j < 4; ++j) {
            uint64_t w = 0;
            for (int r = 0; r < 8; ++r)
                w |= uint64_t((c[r] >> (8 * j)) & 0xFFu) << (8 * r);
            w = transpose8(w);
            for (int b = 0; b < 8; ++b)
                plane[8 * j + b] |= ((w >> (8 * b)) & 0xFFu) << (8 * g);
        }
    }
}

void from_planes_portable(const uint64_t* plane, uint32_t* u, int kmin) noexcept
{
    const int jmin = kmin / 8;
    for (int t = 0; t < 64; ++t)
        u[t] = 0;
    for (int j = jmin; j < 4; ++j) {
        for (int g = 0; g < 8; ++g) {
            uint64_t w = 0;
            for (int b = 0; b < 8; ++b) {
                uint64_t bits = (plane[8 * j + b] >> (8 * g)) & 0xFFu;
                if (8 * j + b < kmin) bits = 0;
                w |= bits << (8 * b);
            }
            w = transpose8(w);
            for (int r = 0; r < 8; ++r)
                u[8 * g + r] |= uint32_t((w >> (8 * r)) & 0xFFu) << (8 * j);
        }
    }
}

Kernels select_kernels() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if (core::cpu_has(core::kAvx2)) return {to_planes_avx2, from_planes_avx2};
#endif
    return {to_planes_portable, from_planes_portable};
}

} // namespace kel::zfp
