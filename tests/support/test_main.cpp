// Test entry point: KELDC_FORCE_PORTABLE=1 turns every processor feature off so that the
// portable kernels run instead of the vector ones.
#include "core/cpu.hpp"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const char* force = std::getenv("KELDC_FORCE_PORTABLE");
    if (force != nullptr && std::strcmp(force, "1") == 0)
        kel::core::set_feature_mask_for_testing(0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
