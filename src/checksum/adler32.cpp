// Adler-32: the portable kernel and the choice of the vector kernel.
#include "checksum/checksum.hpp"
#include "core/cpu.hpp"

namespace kel::checksum {
namespace {

constexpr uint32_t kMod = 65521;
// The most bytes after which s2 still fits in 32 bits when s1 and s2 start below 65521.
constexpr size_t kMaxRun = 5552;

} // namespace

uint32_t adler32_portable(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
    // Reducing the incoming halves first changes nothing modulo 65521 and bounds the sums.
    uint32_t s1 = (adler & 0xFFFFu) % kMod;
    uint32_t s2 = (adler >> 16) % kMod;
    while (n > 0) {
        size_t run = n < kMaxRun ? n : kMaxRun;
        n -= run;
        for (; run >= 8; run -= 8, p += 8) {
            s1 += p[0];
            s2 += s1;
            s1 += p[1];
            s2 += s1;
            s1 += p[2];
            s2 += s1;
            s1 += p[3];
            s2 += s1;
            s1 += p[4];
            s2 += s1;
            s1 += p[5];
            s2 += s1;
            s1 += p[6];
            s2 += s1;
            s1 += p[7];
            s2 += s1;
        }
        for (; run > 0; --run) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= kMod;
        s2 %= kMod;
    }
    return s1 | (s2 << 16);
}

uint32_t adler32(uint32_t adler, const uint8_t* p, size_t n) noexcept
{
#ifdef KELDC_CHECKSUM_X86
    const uint32_t f = core::cpu_features();
    if (core::has(f, core::kAvx512 | core::kAvx512Vnni | core::kAvx2))
        return adler32_avx512_vnni(adler, p, n);
    if (core::has(f, core::kAvx512 | core::kAvx2)) return adler32_avx512(adler, p, n);
    if (core::has(f, core::kAvx2)) return adler32_avx2(adler, p, n);
    if (core::has(f, core::kSsse3)) return adler32_ssse3(adler, p, n);
#endif
    return adler32_portable(adler, p, n);
}

} // namespace kel::checksum
