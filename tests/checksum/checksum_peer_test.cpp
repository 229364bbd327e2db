// Differential tests against zlib (crc32, adler32) and ISA-L (crc32_iscsi).
#include "keldc.h"
#include "test_util.hpp"

#include <gtest/gtest.h>
#include <isa-l.h>
#include <random>
#include <zlib.h>

namespace {

TEST(ChecksumPeers, AgreeWithZlibAndIsal)
{
    const auto data = kel::test::random_bytes(1 << 20, 21);
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        const size_t off = rng() % 64;
        const size_t n = 1 + (i < 200 ? rng() % 4096 : rng() % (data.size() - 64));
        const uint8_t* p = data.data() + off;
        const auto start = static_cast<uint32_t>(rng());

        uint32_t v = start;
        ASSERT_EQ(kelsCRC32_8u(p, int32_t(n), &v), kelOk);
        EXPECT_EQ(v, uint32_t(crc32(start, p, uInt(n)))) << n;

        v = start;
        ASSERT_EQ(kelsAdler32_8u(p, int32_t(n), &v), kelOk);
        const uint32_t reduced = ((start & 0xFFFF) % 65521) | ((start >> 16) % 65521) << 16;
        EXPECT_EQ(v, uint32_t(adler32(reduced, p, uInt(n)))) << n;

        v = start;
        ASSERT_EQ(kelsCRC32C_8u(p, uint32_t(n), &v), kelOk);
        EXPECT_EQ(v, crc32_iscsi(const_cast<uint8_t*>(p), int(n), start)) << n;
    }
}

} // namespace
