// cpuid probe behind ownGetFeature and cpu_features().
#include "core/cpu.hpp"

#include "core/crc32c_hash.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#ifdef KELDC_TESTING
#include <atomic>
#endif

namespace kel::core {
namespace {

// cpuid leaf 7, subleaf 0: the bits of ebx and ecx asked here.
constexpr unsigned kLeaf7EbxAvx512f = 1u << 16;
constexpr unsigned kLeaf7EbxAvx512bw = 1u << 30;
constexpr unsigned kLeaf7EbxAvx512vl = 1u << 31;
constexpr unsigned kLeaf7EcxVpclmulqdq = 1u << 10;
constexpr unsigned kLeaf7EcxAvx512Vnni = 1u << 11;

uint32_t probe() noexcept
{
    uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return 0;
    const unsigned max_leaf = a;
    __cpuid(1, a, b, c, d);
    if (d & bit_SSE2) f |= kSse2;
    if (c & bit_SSSE3) f |= kSsse3;
    if (c & bit_SSE4_1) f |= kSse41;
    if (c & bit_SSE4_2) f |= kSse42;
    if (c & bit_PCLMUL) f |= kPclmul;
    const bool osxsave = (c & bit_OSXSAVE) != 0;
    uint64_t xcr0 = 0;
    if (osxsave) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = (uint64_t(hi) << 32) | lo;
    }
    const bool ymm = (xcr0 & 0x6) == 0x6;
    const bool zmm = (xcr0 & 0xE6) == 0xE6;
    if (ymm && (c & bit_AVX)) f |= kAvx;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if (ymm && (f & kAvx) && (b & bit_AVX2)) f |= kAvx2;
        // The BMI2 kernels also use BMI1's bit-field extraction; every processor with BMI2 has
        // BMI1, but a virtual machine may report them apart.
        if ((b & bit_BMI2) && (b & bit_BMI)) f |= kBmi2;
        if (ymm && (c & kLeaf7EcxVpclmulqdq)) f |= kVpclmul256;
        constexpr unsigned avx512_fbwvl = kLeaf7EbxAvx512f | kLeaf7EbxAvx512bw | kLeaf7EbxAvx512vl;
        if (zmm && (b & avx512_fbwvl) == avx512_fbwvl) {
            f |= kAvx512;
            if (c & kLeaf7EcxVpclmulqdq) f |= kVpclmul;
            if (c & kLeaf7EcxAvx512Vnni) f |= kAvx512Vnni;
        }
    }
#endif
    return f;
}

#ifdef KELDC_TESTING
std::atomic<uint32_t> g_test_mask{~0u};
#endif

} // namespace

uint32_t cpu_features() noexcept
{
    // The mask is applied after the cached probe, so tests can change it between calls.
    static const uint32_t probed = probe();
#ifdef KELDC_TESTING
    return probed & g_test_mask.load(std::memory_order_relaxed);
#else
    return probed;
#endif
}

int32_t ownGetFeature(uint64_t mask) noexcept
{
    // One matching bit is enough here, whereas cpu_has needs them all.
    return (static_cast<uint64_t>(cpu_features()) & mask) != 0 ? 1 : 0;
}

bool has_crc32c_instruction() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return cpu_has(kSse42);
#else
    return false;
#endif
}

void set_feature_mask_for_testing([[maybe_unused]] uint32_t mask) noexcept
{
#ifdef KELDC_TESTING
    g_test_mask.store(mask, std::memory_order_relaxed);
#endif
}

} // namespace kel::core
