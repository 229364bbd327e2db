#include "core/cpu.hpp"

#include <gtest/gtest.h>

using namespace kel::core;

TEST(Cpu, FeatureQueryAnswersSingleBits)
{
    const uint32_t f = cpu_features();
    EXPECT_EQ(ownGetFeature(kPclmul) != 0, has(f, kPclmul));
    EXPECT_EQ(ownGetFeature(kSse42) != 0, has(f, kSse42));
    EXPECT_EQ(kPclmul, 0x800u);
    EXPECT_EQ(kSse42, 0x80u);
}

TEST(Cpu, TestMaskForcesEveryAnswerToZero)
{
    const uint32_t before = cpu_features();
    set_feature_mask_for_testing(0);
    EXPECT_EQ(cpu_features(), 0u);
    EXPECT_EQ(ownGetFeature(kPclmul), 0);
    set_feature_mask_for_testing(~0u);
    EXPECT_EQ(cpu_features() | before, cpu_features());
    if (std::getenv("KELDC_FORCE_PORTABLE")) set_feature_mask_for_testing(0);
}
