/*
 * Checks that single-bit feature queries agree with the word from cpu_features(), and that a test
 * mask of 0 hides every feature until a mask of all ones restores them.
 */
#include "core/cpu.hpp"
#include "feature_mask.hpp"

#include <gtest/gtest.h>

using namespace kel::core;

TEST(Cpu, FeatureQueryAnswersSingleBits)
{
    const uint32_t f = cpu_features();
    EXPECT_EQ(ownGetFeature(kPclmul) != 0, has(f, kPclmul));
    EXPECT_EQ(ownGetFeature(kSse42) != 0, has(f, kSse42));
}

TEST(Cpu, TestMaskForcesEveryAnswerToZero)
{
    const uint32_t before = cpu_features();
    kel::test::FeatureMaskGuard mask(0);
    EXPECT_EQ(cpu_features(), 0u);
    EXPECT_EQ(ownGetFeature(kPclmul), 0);
    mask.set(~0u);
    EXPECT_EQ(cpu_features() | before, cpu_features());
}
