// The shared toolbox: unaligned loads and stores in both byte orders, and the matchers' CRC-32C
// hash, whose instruction form must give the table form's values (the matchers' output depends
// on it).
#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/crc32c_hash.hpp"
#include "feature_mask.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace kel::core;

TEST(Bytes, UnalignedLoadsAndStoresInBothOrders)
{
    // Byte i holds 0x10 + i, so each expected value spells out which offsets were read: 0x1413 is
    // offset 4 above offset 3, the low byte first.
    std::array<uint8_t, 24> b{};
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(0x10 + i);
    // Offset 3: not aligned for any of the widths.
    EXPECT_EQ(load16(b.data() + 3), 0x1413u);
    EXPECT_EQ(load32(b.data() + 3), 0x16151413u);
    EXPECT_EQ(load64(b.data() + 3), 0x1A19181716151413ull);
    EXPECT_EQ(load_le32(b.data() + 3), 0x16151413u);
    EXPECT_EQ(load_be32(b.data() + 3), 0x13141516u);
    EXPECT_EQ(load_be64(b.data() + 3), 0x131415161718191Aull);

    std::array<uint8_t, 24> o{};
    store16(o.data() + 1, 0xBBAA);
    store32(o.data() + 3, 0x44332211u);
    store_be32(o.data() + 7, 0x55667788u);
    store64(o.data() + 11, 0x0807060504030201ull);
    // The stores of 2, 4, 4 and 8 bytes at offsets 1, 3, 7 and 11 adjoin without gaps, which fills
    // bytes 1 to 18 and leaves byte 0 untouched. A wrong width or byte order changes this picture.
    const uint8_t want[19] = {0,    0xAA, 0xBB, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 1,    2,    3,    4,    5,    6,    7,    8};
    EXPECT_EQ(std::memcmp(o.data(), want, sizeof want), 0);
    store_be64(o.data(), 0x0102030405060708ull);
    EXPECT_EQ(load64(o.data()), 0x0807060504030201ull);
    EXPECT_EQ(bswap16(0x1234), 0x3412);
}

// Every length around the word step, every place of the first difference (or none), in each of
// the length types the callers use. The buffers end at a + n and b + n exactly, so a read past
// the cap is caught under the address sanitizer.
TEST(Bytes, CommonPrefixStopsAtTheFirstDifferenceOrTheCap)
{
    for (uint32_t n = 0; n <= 40; ++n) {
        for (uint32_t diff = 0; diff <= n; ++diff) {
            std::vector<uint8_t> a(n), b(n);
            for (uint32_t i = 0; i < n; ++i)
                a[i] = b[i] = static_cast<uint8_t>(i * 37 + 1);
            if (diff < n) b[diff] ^= static_cast<uint8_t>(1u << (diff % 8));
            ASSERT_EQ(common_prefix(a.data(), b.data(), n), diff) << n << " " << diff;
            ASSERT_EQ(common_prefix(a.data(), b.data(), size_t{n}), size_t{diff});
            ASSERT_EQ(common_prefix(a.data(), b.data(), static_cast<int32_t>(n)),
                      static_cast<int32_t>(diff));
        }
    }
}

// One step over a word equals four reflected bit-serial byte steps.
uint32_t crc32c_bitwise(uint32_t crc, uint32_t w)
{
    crc ^= w;
    // Negating the low bit gives a mask of all ones or zero, so the polynomial is folded in
    // without a branch. For the word 0x80000000, 31 shifts bring the one bit down to bit 0 and the
    // last step leaves exactly 0x82F63B78.
    for (int k = 0; k < 32; ++k)
        crc = (crc >> 1) ^ ((0u - (crc & 1u)) & 0x82F63B78u);
    return crc;
}

TEST(Crc32cHash, TableFormMatchesTheBitwiseDefinition)
{
    EXPECT_EQ(Crc32cHashTable::word(0), 0u);
    EXPECT_EQ(Crc32cHashTable::word(0x80000000u), 0x82F63B78u);
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i) {
        const auto c = static_cast<uint32_t>(rng()), w = static_cast<uint32_t>(rng());
        ASSERT_EQ(Crc32cHashTable::step(c, w), crc32c_bitwise(c, w)) << c << " " << w;
        ASSERT_EQ(Crc32cHashTable::word(w), crc32c_bitwise(0, w));
    }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("sse4.2")]] uint32_t instr_step(uint32_t c, uint32_t w)
{
    return Crc32cHashSse42::step(c, w);
}
[[gnu::target("sse4.2")]] uint32_t instr_word(uint32_t w)
{
    return Crc32cHashSse42::word(w);
}
[[gnu::target("sse4.2")]] uint32_t instr_step8(uint32_t c, const uint8_t* p)
{
    return Crc32cHashSse42::step8(c, p);
}

TEST(Crc32cHash, InstructionFormGivesTheSameValues)
{
    if (!has_crc32c_instruction()) GTEST_SKIP() << "no CRC-32C instruction";
    std::mt19937 rng(11);
    for (int i = 0; i < 4096; ++i) {
        const auto c = static_cast<uint32_t>(rng()), w = static_cast<uint32_t>(rng());
        ASSERT_EQ(instr_step(c, w), Crc32cHashTable::step(c, w));
        ASSERT_EQ(instr_word(w), Crc32cHashTable::word(w));
        uint8_t b[8];
        const auto w2 = static_cast<uint32_t>(rng());
        std::memcpy(b, &w, 4);
        std::memcpy(b + 4, &w2, 4);
        ASSERT_EQ(instr_step8(c, b), Crc32cHashTable::step(Crc32cHashTable::step(c, w), w2));
    }
}
#endif

TEST(Dispatch, TheTestMaskTurnsEveryKernelChoiceOff)
{
    kel::test::FeatureMaskGuard mask(0);
    EXPECT_FALSE(has_crc32c_instruction());
    EXPECT_FALSE(cpu_has(kSse2));
    // A query for no feature bits holds trivially, even while the mask hides everything.
    EXPECT_TRUE(cpu_has(0));
    mask.set(~0u);
    EXPECT_EQ(cpu_has(kSse42), has(cpu_features(), kSse42));
}
