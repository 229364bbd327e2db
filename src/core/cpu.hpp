// The processor-feature layer: one cpuid probe, asked by the families at the entry of a call.
#pragma once

#include <cstdint>

namespace kel::core {

// Feature bits, shared by ownGetFeature's masks and cpu_features().
enum Feature : uint32_t {
    kSse2 = 1u << 2,
    kSsse3 = 1u << 4,
    kSse41 = 1u << 6,
    kSse42 = 1u << 7, // the CRC-32C instruction
    kAvx = 1u << 8,
    kPclmul = 1u << 11, // carry-less multiplication
    kAvx2 = 1u << 15,
    kBmi2 = 1u << 16,
    kAvx512 = 1u << 20,     // AVX-512 F, BW and VL together, with OS support
    kVpclmul = 1u << 21,    // VPCLMULQDQ on 512-bit registers (needs kAvx512)
    kAvx512Vnni = 1u << 22, // AVX-512 VNNI byte dot products (needs kAvx512)
    kVpclmul256 = 1u << 23, // VPCLMULQDQ on 256-bit registers (used together with kAvx2)
};

// The two masks the checksum exports ask ownGetFeature keep these values.
static_assert(kPclmul == 0x800u && kSse42 == 0x80u);

// The features of this processor (as far as the operating system enables them), with the
// test mask applied. Probed once; later calls are a load.
uint32_t cpu_features() noexcept;

constexpr bool has(uint32_t features, uint32_t want)
{
    return (features & want) == want;
}

// The dispatch question every family asks at the entry of a call: may this call run a kernel
// that needs all the features in `want` (a union of Feature bits)?
inline bool cpu_has(uint32_t want) noexcept
{
    return has(cpu_features(), want);
}

// Non-zero when the processor has the feature that `mask` names (a single Feature bit).
int32_t ownGetFeature(uint64_t mask) noexcept;

// Test builds only: ANDs every later answer with `mask` (0 forces the portable kernels).
void set_feature_mask_for_testing(uint32_t mask) noexcept;

} // namespace kel::core
