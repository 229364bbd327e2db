// The table builder: validity checks, layout choice and the entries of both layouts.
#include "keldc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<uint16_t> fixed_lengths()
{
    std::vector<uint16_t> l(288 + 30, 5);
    for (size_t i = 0; i < 288; ++i)
        l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

uint16_t u16(const KelInflateState& s, size_t off)
{
    uint16_t v;
    std::memcpy(&v, s.tables + off, 2);
    return v;
}

} // namespace

TEST(InflateBuildTable, ChecksArgumentsAndCodes)
{
    KelInflateState st{};
    std::vector<uint16_t> lens(288 + 30, 0);
    EXPECT_EQ(kelsInflateBuildHuffTable(nullptr, 288, 0, &st), kelErrNullPointer);
    EXPECT_EQ(kelsInflateBuildHuffTable(lens.data(), 288, 0, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsInflateBuildHuffTable(nullptr, 289, 0, &st), kelErrNullPointer);
    EXPECT_EQ(kelsInflateBuildHuffTable(lens.data(), 289, 0, &st), kelErrSize);
    EXPECT_EQ(kelsInflateBuildHuffTable(lens.data(), 288, 31, &st), kelErrSize);

    struct Case {
        const char* what;
        std::vector<std::pair<int, uint16_t>> set; // symbol, length (distances from 288 on)
        uint32_t ll, dist;
        KelResult want;
    };
    const Case cases[] = {
        {"no literal/length code", {}, 288, 30, kelErrSrcData},
        {"only end of block, one bit", {{256, 1}}, 257, 0, kelOk},
        {"two 1-bit and one 2-bit code: over-subscribed",
         {{0, 1}, {1, 1}, {256, 2}},
         257,
         0,
         kelErrSrcData},
        {"three 2-bit codes: incomplete", {{0, 2}, {1, 2}, {256, 2}}, 257, 0, kelErrSrcData},
        {"length 16", {{0, 1}, {256, 16}}, 257, 0, kelErrSrcData},
        {"distance length 16", {{0, 1}, {256, 1}, {288, 16}}, 257, 1, kelErrSrcData},
        {"compact with 256 lengths", {{0, 1}, {1, 1}}, 256, 0, kelErrSrcData},
        {"compact without end of block", {{0, 1}, {1, 1}}, 257, 0, kelErrSrcData},
        {"one 1-bit distance code", {{0, 1}, {256, 1}, {288 + 3, 1}}, 257, 4, kelOk},
        {"incomplete distance code of 4 lengths",
         {{0, 1}, {256, 1}, {288, 1}, {289, 2}},
         257,
         2,
         kelErrSrcData},
    };
    for (const auto& c : cases) {
        std::fill(lens.begin(), lens.end(), 0);
        std::vector<uint16_t> packed(c.ll + c.dist, 0);
        for (auto [s, l] : c.set) {
            const uint32_t at =
                s >= 288 ? c.ll + static_cast<uint32_t>(s - 288) : static_cast<uint32_t>(s);
            if (at < packed.size()) packed[at] = l;
        }
        st.tableKind = 7;
        EXPECT_EQ(kelsInflateBuildHuffTable(packed.data(), c.ll, c.dist, &st), c.want) << c.what;
        if (c.want != kelOk) {
            EXPECT_EQ(st.tableKind, 7u) << c.what;
        }
    }
}

TEST(InflateBuildTable, FixedCodeLengthsBuildTheCompactLayout)
{
    auto lens = fixed_lengths();
    KelInflateState st{};
    ASSERT_EQ(kelsInflateBuildHuffTable(lens.data(), 288, 30, &st), kelOk);
    EXPECT_EQ(st.tableKind, 2u);
    EXPECT_EQ(st.maxLitLenBits, 9u);
    EXPECT_EQ(st.maxDistBits, 5u);
    // Literal 0 has code 00110000: index 00001100 (reversed) = 12, repeated every 256.
    EXPECT_EQ(u16(st, 2 * 12), (0u << 8) | 8u);
    EXPECT_EQ(u16(st, 2 * (12 + 256)), 8u);
    // End of block: code 0000000, 7 bits, at index 0 and every 128.
    EXPECT_EQ(u16(st, 0), 0xF0u | 7u);
    EXPECT_EQ(u16(st, 2 * 128), 0xF0u | 7u);
    // Distance code 4 (base 5, 1 extra bit): code 00100 reversed 00100 = 4.
    const size_t dist = 2u << 9;
    EXPECT_EQ(st.tables[dist + 4], (1u << 4) | 5u);
    EXPECT_EQ(u16(st, dist + 1024 + 2 * 4), 5u);
    // The unused codes 30 and 31 (11110, 11111 -> indices 15 and 31) are invalid.
    EXPECT_GE(st.tables[dist + 15] >> 4, 14u);
    EXPECT_GE(st.tables[dist + 31] >> 4, 14u);
    // Fewer or other missing distance codes stay incomplete.
    lens[288 + 29] = 0;
    lens[288 + 28] = 0;
    lens[288 + 27] = 0;
    EXPECT_EQ(kelsInflateBuildHuffTable(lens.data(), 288, 30, &st), kelErrSrcData);
    EXPECT_EQ(kelsInflateBuildHuffTable(fixed_lengths().data(), 288, 29, &st), kelErrSrcData);
}

TEST(InflateBuildTable, CompactEntries)
{
    // 'A' 1 bit (code 0), end of block 2 bits (10), length symbol 257 2 bits (11);
    // one distance code: code 4 (base 5, one extra bit) with 1 bit.
    std::vector<uint16_t> lens(258 + 5, 0);
    lens['A'] = 1;
    lens[256] = 2;
    lens[257] = 2;
    lens[258 + 4] = 1;
    KelInflateState st{};
    ASSERT_EQ(kelsInflateBuildHuffTable(lens.data(), 258, 5, &st), kelOk);
    EXPECT_EQ(st.tableKind, 2u);
    EXPECT_EQ(st.maxLitLenBits, 2u);
    EXPECT_EQ(st.maxDistBits, 1u);
    EXPECT_EQ(u16(st, 0), ('A' << 8) | 1);
    EXPECT_EQ(u16(st, 2), 0xF0 | 2);
    EXPECT_EQ(u16(st, 4), ('A' << 8) | 1);
    EXPECT_EQ(u16(st, 6), 0x80 | 2); // length 3: base - 3 = 0, no extra bits
    EXPECT_EQ(st.tables[8], (1 << 4) | 1);
    EXPECT_GE(st.tables[9] >> 4, 14); // the unused half of the 1-bit distance code
    EXPECT_EQ(u16(st, 8 + 1024), 5);
}

TEST(InflateBuildTable, LongCodesUseTheTwoLevelLayout)
{
    // Literal/length: symbols 0..13 of lengths 1..14, symbol 14 and end of block of length 15.
    // Distance: codes 0..9 of lengths 1..10, codes 10 and 11 of length 11.
    std::vector<uint16_t> lens(257 + 12, 0);
    for (size_t s = 0; s < 14; ++s)
        lens[s] = static_cast<uint16_t>(s + 1);
    lens[14] = 15;
    lens[256] = 15;
    for (size_t d = 0; d < 10; ++d)
        lens[257 + d] = static_cast<uint16_t>(d + 1);
    lens[257 + 10] = lens[257 + 11] = 11;
    KelInflateState st{};
    st.maxLitLenBits = 99;
    ASSERT_EQ(kelsInflateBuildHuffTable(lens.data(), 257, 12, &st), kelOk);
    EXPECT_EQ(st.tableKind, 1u);
    EXPECT_EQ(st.maxLitLenBits, 99u); // written only for the compact layout
    const uint8_t* t = st.tables;
    // Symbol 0: code 0, 1 bit, at every even index.
    EXPECT_EQ(t[1536 + 0], 1);
    EXPECT_EQ(t[1536 + 1022], 1);
    EXPECT_EQ(t[0 + 2], 0);
    // Symbol 1: code 10 -> index 01 = 1, repeated every 4.
    EXPECT_EQ(t[1536 + 1], 2);
    EXPECT_EQ(t[0 + 5], 1);
    // Prefix 1111111111 (index 1023) leads to a 32-entry sub-table at value 0; n = 15.
    EXPECT_EQ(t[1536 + 1023], 15);
    EXPECT_EQ(t[0 + 1023], 0);
    // Code order inside the sub-table: symbol 10 (11 bits, tail 0) fills 0..15, symbol 11
    // (tail 10) 16..23, symbol 14 (tail 11110) 30, end of block (11111) 31.
    EXPECT_EQ(t[2560 + 0], 11);
    EXPECT_EQ(t[1024 + 15], 10);
    EXPECT_EQ(t[2560 + 16], 12);
    EXPECT_EQ(t[1024 + 23], 11);
    EXPECT_EQ(t[2560 + 30], 15);
    EXPECT_EQ(t[1024 + 30], 14);
    EXPECT_EQ(t[2560 + 31], 0x60 | 15);
    // Distance code 0 (1 bit, no extra bits) exact; code 4 (5 bits, 1 extra) combined into a
    // 6-bit entry; code 9 (10 bits, 3 extra) keeps its extra bits.
    EXPECT_EQ(t[5632 + 0], 1);
    EXPECT_EQ(u16(st, 3072 + 0), 1);
    EXPECT_EQ(t[5632 + 15], 6);
    EXPECT_EQ(u16(st, 3072 + 2 * 15), 5);
    EXPECT_EQ(u16(st, 3072 + 2 * (15 + 32)), 6);
    EXPECT_EQ(t[5632 + 511], (3 << 4) | 10);
    EXPECT_EQ(u16(st, 3072 + 2 * 511), 25);
    EXPECT_EQ(t[5632 + 1023], 11);
    EXPECT_EQ(t[6656 + 0], (4 << 4) | 11);
    EXPECT_EQ(u16(st, 5120 + 0), 33);
    EXPECT_EQ(u16(st, 5120 + 2), 49);
    // Without end of block and with 256 lengths the two-level layout is still accepted.
    std::vector<uint16_t> no_eob(lens.begin(), lens.begin() + 256);
    no_eob[255] = 15;
    EXPECT_EQ(kelsInflateBuildHuffTable(no_eob.data(), 256, 0, &st), kelOk);
    EXPECT_EQ(st.tableKind, 1u);
}
