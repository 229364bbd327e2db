/*
 * Tests the copy, set, zero and threshold primitives. Bad arguments must give the right error and
 * leave the buffer alone, and valid calls must write their range and nothing beside it. Guarded
 * buffers and filler bytes expose stray writes, while a multi-megabyte run covers the path for
 * large sizes.
 */
#include "core/vector.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace kel::core;

TEST(Vector, ChecksComeInOrderAndWriteNothingOnFailure)
{
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {9, 9, 9, 9};
    // Both the pointer and the length are bad here, and the pointer error must win.
    EXPECT_EQ(ownCopy_8u(a, nullptr, 0), kelErrNullPointer);
    EXPECT_EQ(ownCopy_8u(nullptr, b, 4), kelErrNullPointer);
    EXPECT_EQ(ownCopy_8u(a, b, 0), kelErrSize);
    EXPECT_EQ(ownSet_8u(7, b, -1), kelErrSize);
    EXPECT_EQ(ownZero_16u(nullptr, 1), kelErrNullPointer);
    EXPECT_EQ(ownZero_32u(reinterpret_cast<uint32_t*>(b), 0), kelErrSize);
    EXPECT_EQ(ownThresholdGT_32s_I(nullptr, 1, 0), kelErrNullPointer);
    for (uint8_t x : b)
        EXPECT_EQ(x, 9);
}

TEST(Vector, CopyWritesExactlyLenAtEveryAlignment)
{
    const auto src = kel::test::random_bytes(200, 1);
    for (int len = 1; len <= 100; ++len)
        for (int sa = 0; sa < 16; ++sa)
            for (int da = 0; da < 16; ++da) {
                // 128 bytes hold the worst case of offset 15 plus length 100, with filler left on
                // both sides to show a write that is too wide.
                kel::test::GuardedBuffer dst(128);
                std::memset(dst.data(), 0x5A, dst.size());
                ASSERT_EQ(ownCopy_8u(src.data() + sa, dst.data() + da, len), kelOk);
                ASSERT_EQ(std::memcmp(dst.data() + da, src.data() + sa, size_t(len)), 0);
                for (int i = 0; i < da; ++i)
                    ASSERT_EQ(dst.data()[i], 0x5A);
                for (int i = da + len; i < 128; ++i)
                    ASSERT_EQ(dst.data()[i], 0x5A);
                ASSERT_TRUE(dst.intact());
            }
}

TEST(Vector, SetAndZeroWriteExactlyTheirElements)
{
    kel::test::GuardedBuffer dst(256);
    std::memset(dst.data(), 0x11, 256);
    ASSERT_EQ(ownSet_8u(0xEE, dst.data() + 1, 200), kelOk);
    EXPECT_EQ(dst.data()[0], 0x11);
    for (int i = 1; i <= 200; ++i)
        EXPECT_EQ(dst.data()[i], 0xEE);
    EXPECT_EQ(dst.data()[201], 0x11);
    // Three 32-bit elements cover bytes 4 to 15, so byte 16 must still hold the 0xEE of the
    // previous call.
    ASSERT_EQ(ownZero_32u(reinterpret_cast<uint32_t*>(dst.data() + 4), 3), kelOk);
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(dst.data()[i], 0);
    EXPECT_EQ(dst.data()[16], 0xEE);
    EXPECT_TRUE(dst.intact());
}

TEST(Vector, LargeOperationsMatchSmallOnes)
{
    // Sizes that take the cache-bypassing path on machines whose cache size is known.
    const size_t n = (size_t(3) << 20) + 13;
    const auto src = kel::test::random_bytes(n, 5);
    std::vector<uint8_t> dst(n + 3, 0);
    // The destination offset of 3 and the odd 13 bytes in n make the large path deal with an
    // unaligned start and a leftover tail.
    ownCopyBytes(src.data(), dst.data() + 3, n);
    EXPECT_EQ(std::memcmp(dst.data() + 3, src.data(), n), 0);
    ownSetBytes(0x42, dst.data() + 1, n);
    EXPECT_EQ(dst[0], 0);
    // Sampling with a stride keeps the loop short, so the last written byte needs its own check
    // below.
    for (size_t i = 1; i <= n; i += 4099)
        ASSERT_EQ(dst[i], 0x42);
    EXPECT_EQ(dst[n], 0x42);
    // The copy put src[k] at dst[k + 3], so the first byte behind the set range must still be
    // src[n - 2].
    EXPECT_EQ(dst[n + 1], uint8_t(src[n - 2]));
}

TEST(Vector, ThresholdClampsWithSignedComparison)
{
    // An unsigned comparison would wrongly clamp -7 and 0x80000000 to 4095. The values 4095 and
    // 4096 lie on either side of the limit, and 27 elements in total leave a remainder for any
    // even block size.
    std::vector<int32_t> v = {5000, 4095, -7, 0, int32_t(0x80000000u), 4096, 1 << 30};
    for (int i = 0; i < 20; ++i)
        v.push_back(i * 1000);
    auto want = v;
    for (auto& x : want)
        x = x > 4095 ? 4095 : x;
    ASSERT_EQ(ownThresholdGT_32s_I(v.data(), int32_t(v.size()), 4095), kelOk);
    EXPECT_EQ(v, want);
}
