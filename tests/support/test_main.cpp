// Test entry point: KELDC_FORCE_PORTABLE=1 turns every processor feature off so that the
// portable kernels run instead of the vector ones.
#include "core/cpu.hpp"
#include "feature_mask.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    kel::core::set_feature_mask_for_testing(kel::test::startup_feature_mask());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
