// Whole-block decoder: the worked examples, argument and data errors, and round trips through a
// plain rotation sort, move-to-front and zero-run coding.
#include "keldc.h"
#include "ref_pipeline.hpp"
#include "test_util.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

using kel::test::bz2ref::block_symbols;

// The symbols form one number in base two with digits 1 and 2: symbol 1 counts (1 + 1) << 0 = 2
// and symbol 0 counts (0 + 1) << 1 = 2, so the run is four copies of the front of the one-entry
// list, 'x'.
TEST(BlockDecoder, OneDistinctByte)
{
    uint8_t inUse[256] = {};
    inUse[0x78] = 1;                // 'x'
    const uint16_t syms[] = {1, 0}; // four zeros
    uint8_t out[8] = {};
    std::vector<uint8_t> work(32);
    // Goes in as the capacity of out and comes back as the number of bytes decoded, here 8 in and
    // 4 out.
    uint32_t len = 8;
    ASSERT_EQ(kelsDecodeBlock_BZ2_16u8u(syms, 2, out, &len, 0, 1, inUse, work.data()), kelOk);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 'x'));
}

TEST(BlockDecoder, ArgumentAndDataErrors)
{
    uint8_t inUse[256] = {};
    inUse[0x61] = 1, inUse[0x62] = 1; // 'a', 'b'
    const uint16_t syms[] = {2, 0, 3};
    kel::test::GuardedBuffer out(8);
    std::vector<uint8_t> work(64);
    // len is both input and output, so the lambda sets it afresh and one call's result can't
    // become the next call's capacity.
    auto run = [&](const uint16_t* s, int32_t n, uint32_t cap, int32_t index, uint32_t dict) {
        uint32_t len = cap;
        return kelsDecodeBlock_BZ2_16u8u(s, n, out.data(), &len, index, dict, inUse, work.data());
    };
    EXPECT_EQ(run(syms, 3, 8, 0, 3), kelErrBadArg); // in-use table has two entries
    EXPECT_EQ(run(syms, 3, 8, 0, 257), kelErrSize);
    EXPECT_EQ(run(syms, 0, 8, 0, 2), kelErrSize);
    EXPECT_EQ(run(syms, 3, 8, 8, 2), kelErrSize);
    EXPECT_EQ(run(syms, 3, 8, -1, 2), kelErrSize);
    EXPECT_EQ(run(syms, 3, 1u << 24, 0, 2), kelErrSize);
    EXPECT_EQ(run(syms, 3, 2, 0, 2), kelErrBadArg); // three bytes do not fit in two
    EXPECT_EQ(run(syms, 3, 8, 3, 2), kelErrBadArg); // index beyond the block
    const uint16_t far[] = {3, 3};                  // rank 2 with two used values
    EXPECT_EQ(run(far, 2, 8, 0, 2), kelErrBadArg);
    // With an empty table and a dictionary size of 0 the two agree, yet the run symbol has no byte
    // to repeat, so the call must still fail.
    uint8_t none[256] = {};
    uint32_t len = 8;
    EXPECT_EQ(kelsDecodeBlock_BZ2_16u8u(syms + 1, 1, out.data(), &len, 0, 0, none, work.data()),
              kelErrBadArg);
    // Checked once after the whole series: the guard areas and the eight payload bytes still hold
    // their fill, so none of the refused calls left output behind.
    EXPECT_TRUE(out.intact());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out.data()[i], 0xA5);
    uint32_t size = 0;
    // The largest block is 16,777,215 bytes, and four work bytes for each give 67,108,860. The
    // next size up is refused here just as the decoder refuses it as a capacity.
    EXPECT_EQ(kelsDecodeBlockGetSize_BZ2_8u((1u << 24) - 1, &size), kelOk);
    EXPECT_EQ(size, 4u * ((1u << 24) - 1));
    EXPECT_EQ(kelsDecodeBlockGetSize_BZ2_8u(1u << 24, &size), kelErrSize);
    EXPECT_EQ(kelsDecodeBlockGetSize_BZ2_8u(5, nullptr), kelErrNullPointer);
}

TEST(BlockDecoder, RoundTripsThroughTheForwardStages)
{
    std::vector<std::vector<uint8_t>> blocks = {
        {'q'},
        std::vector<uint8_t>(300, 'z'),
        kel::test::text_like(5000, 1),
        kel::test::random_bytes(4000, 2),
        kel::test::runs(6000, 3),
    };
    // "baba..." has two distinct rotations, each occurring 100 times, so the sort is full of ties
    // and the round trip must hold whichever equal row the index names.
    std::vector<uint8_t> periodic;
    for (int i = 0; i < 200; ++i)
        periodic.push_back(static_cast<uint8_t>(i % 2 ? 'a' : 'b'));
    blocks.push_back(periodic);
    for (const auto& b : blocks) {
        auto s = block_symbols(b);
        // The decoder works from the symbol count passed to it. Left in, this symbol would be read
        // as a rank one past the end of the list.
        s.syms.pop_back(); // the end-of-block symbol
        // An unaligned work buffer works as well as an aligned one.
        std::vector<uint8_t> work(4 * b.size() + 3);
        std::vector<uint8_t> out(b.size());
        // The capacity is exactly the block length, so a decoder that demanded slack would fail
        // here.
        uint32_t len = static_cast<uint32_t>(b.size());
        ASSERT_EQ(kelsDecodeBlock_BZ2_16u8u(
                      s.syms.data(), static_cast<int32_t>(s.syms.size()), out.data(), &len, s.index,
                      static_cast<uint32_t>(s.dictSize), s.inUse, work.data() + 1),
                  kelOk);
        ASSERT_EQ(len, b.size());
        EXPECT_EQ(out, b);
    }
}

// Symbols that no encoder would write still decode to a block of the announced length: the
// walk runs around the cycle of the index. Checked against a plain model of all three steps.
TEST(BlockDecoder, ArbitrarySymbolsMatchAPlainModel)
{
    for (size_t count : {40u, 70u, 129u, 3001u, 50000u}) {
        const std::vector<uint8_t> r = kel::test::random_bytes(count, static_cast<uint32_t>(count));
        uint8_t inUse[256] = {};
        std::vector<uint8_t> dict;
        for (int v = 0; v < 256; v += 5) {
            inUse[v] = 1;
            dict.push_back(static_cast<uint8_t>(v));
        }
        std::vector<uint16_t> syms;
        for (uint8_t x : r)
            syms.push_back(static_cast<uint16_t>(x % 9 == 0 ? x & 1 : 2 + x % 30));
        // Model: zero runs and ranks to bytes, then the plain walk.
        std::vector<uint8_t> list(dict), last;
        for (size_t i = 0; i < syms.size();) {
            if (syms[i] < 2) {
                uint64_t z = 0;
                for (int sh = 0; i < syms.size() && syms[i] < 2; ++i, ++sh)
                    z += static_cast<uint64_t>(syms[i] + 1) << sh;
                last.insert(last.end(), static_cast<size_t>(z), list[0]);
                continue;
            }
            const size_t k = syms[i++] - 1u;
            const uint8_t b = list[k];
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
            list.insert(list.begin(), b);
            last.push_back(b);
        }
        const uint32_t n = static_cast<uint32_t>(last.size());
        std::vector<uint32_t> start(256, 0), vec(n);
        for (uint8_t b : last)
            ++start[b];
        uint32_t sum = 0;
        for (auto& c : start) {
            const uint32_t k = c;
            c = sum;
            sum += k;
        }
        for (uint32_t i = 0; i < n; ++i)
            vec[start[last[i]]++] = i;
        const int32_t index = static_cast<int32_t>(n / 3);
        std::vector<uint8_t> want(n);
        uint32_t p = static_cast<uint32_t>(index);
        for (uint32_t k = 0; k < n; ++k) {
            p = vec[p];
            want[k] = last[p];
        }
        std::vector<uint8_t> work(4 * size_t(n) + 1), out(n);
        uint32_t len = n;
        ASSERT_EQ(kelsDecodeBlock_BZ2_16u8u(
                      syms.data(), static_cast<int32_t>(syms.size()), out.data(), &len, index,
                      static_cast<uint32_t>(dict.size()), inUse, work.data() + 1),
                  kelOk);
        ASSERT_EQ(len, n);
        EXPECT_EQ(out, want) << count;
    }
}

} // namespace
