// The processor-feature test mask is global: a test that changes it restores it through this
// guard, so that a failing assertion cannot leave the next test on other kernels.
#pragma once

#include "core/cpu.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kel::test {

// The mask the test entry point sets: 0 under KELDC_FORCE_PORTABLE=1, every feature otherwise.
inline uint32_t startup_feature_mask()
{
    const char* force = std::getenv("KELDC_FORCE_PORTABLE");
    return force != nullptr && std::strcmp(force, "1") == 0 ? 0u : ~0u;
}

// Sets the mask for the guard's lifetime (or leaves it until set()) and puts the startup mask
// back on every exit from the scope.
class FeatureMaskGuard {
  public:
    FeatureMaskGuard() = default;
    explicit FeatureMaskGuard(uint32_t mask) { set(mask); }
    ~FeatureMaskGuard() { kel::core::set_feature_mask_for_testing(startup_feature_mask()); }
    FeatureMaskGuard(const FeatureMaskGuard&) = delete;
    FeatureMaskGuard& operator=(const FeatureMaskGuard&) = delete;

    void set(uint32_t mask) { kel::core::set_feature_mask_for_testing(mask); }
};

} // namespace kel::test
