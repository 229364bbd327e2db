// Zero-run coding: the worked examples, room handling on both sides, and round trips.
#include "keldc.h"
#include "test_util.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Pins down how runs of zero ranks become the digits 0 and 1 while other ranks move up by one. The
// lowest digit comes first; at place k a 0 stands for 2^k zeros and a 1 for twice as many, so
// three zeros are {0, 0} and four are {1, 0}. Source pointer, source count and destination count
// are updated by the calls, and the tests check them after a full destination too, because a
// caller resumes from there. An EncCase holds one such call with its expected outcome.
struct EncCase {
    std::vector<uint8_t> ranks;
    // Room in symbols, handed over as dstLen; the buffer itself is larger.
    int32_t cap;
    std::vector<uint16_t> want;
    // Ranks taken from the source, fewer than given when the room runs out.
    int32_t consumed;
    KelResult res;
};

TEST(ZeroRunEncode, WorkedExamples)
{
    const EncCase cases[] = {
        {{0, 0, 0, 5}, 16, {0, 0, 6}, 4, kelOk},
        {{0, 0, 0, 0, 1}, 16, {1, 0, 2}, 5, kelOk},
        {{3, 0, 0}, 16, {4, 1}, 3, kelOk},      // a run at the end is written in full
        {{0, 0, 7}, 1, {1}, 2, kelWarnDstFull}, // rank 7 stays in the source
        {{0, 0, 0, 0, 0, 0, 0}, 2, {1, 1}, 6, kelWarnDstFull}, // two digits code at most 6 zeros
        {{255}, 4, {256}, 1, kelOk},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> out(16, 0xFFFF);
        // The highest symbol of this stage is 256, for rank 255; the end-of-block symbol is added
        // later by the caller.
        std::vector<uint32_t> freq(257, 0);
        const uint8_t* src = c.ranks.data();
        int32_t srcLen = static_cast<int32_t>(c.ranks.size());
        int32_t dstLen = c.cap;
        EXPECT_EQ(kelsEncodeZ1Z2_BZ2_8u16u(&src, &srcLen, out.data(), &dstLen, freq.data()), c.res);
        out.resize(static_cast<size_t>(dstLen));
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(src - c.ranks.data(), c.consumed);
        EXPECT_EQ(srcLen, static_cast<int32_t>(c.ranks.size()) - c.consumed);
        // Only symbols really written may be counted, also after a full destination, or resuming
        // would count some of them twice.
        std::vector<uint32_t> wantFreq(257, 0);
        for (uint16_t s : c.want)
            ++wantFreq[s];
        EXPECT_EQ(freq, wantFreq);
    }
}

TEST(ZeroRunEncode, FrequenciesAccumulate)
{
    const uint8_t ranks[] = {0, 0, 0, 5};
    // Starting at 10 shows that the call adds and does not clear. Three zeros are two 0 digits, so
    // 10 becomes 12, and rank 5 raises counter 6 to 11.
    std::vector<uint32_t> freq(257, 10);
    uint16_t out[8];
    const uint8_t* src = ranks;
    int32_t srcLen = 4, dstLen = 8;
    ASSERT_EQ(kelsEncodeZ1Z2_BZ2_8u16u(&src, &srcLen, out, &dstLen, freq.data()), kelOk);
    EXPECT_EQ(freq[0], 12u);
    EXPECT_EQ(freq[6], 11u);
    EXPECT_EQ(freq[1], 10u);
}

TEST(ZeroRunDecode, WorkedExamplesAndRoom)
{
    {
        // The digits 1, 1 stand for 2 + 4 = 6 zeros, and symbol 3 is rank 2.
        const uint16_t syms[] = {1, 1, 3};
        uint8_t out[16];
        const uint16_t* src = syms;
        int32_t srcLen = 3, dstLen = 16;
        ASSERT_EQ(kelsDecodeZ1Z2_BZ2_16u8u(&src, &srcLen, out, &dstLen), kelOk);
        EXPECT_EQ(std::vector<uint8_t>(out, out + dstLen),
                  (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 2}));
        EXPECT_EQ(srcLen, 0);
    }
    {
        // The run is 1 + 4 = 5 zeros. A run that does not fit is left whole: nothing is written
        // and the source stays, so the call can be repeated with more room.
        const uint16_t syms[] = {0, 1}; // five zeros do not fit in three
        kel::test::GuardedBuffer out(3);
        const uint16_t* src = syms;
        int32_t srcLen = 2, dstLen = 3;
        ASSERT_EQ(kelsDecodeZ1Z2_BZ2_16u8u(&src, &srcLen, out.data(), &dstLen), kelWarnDstFull);
        EXPECT_EQ(dstLen, 0);
        EXPECT_EQ(src, syms);
        EXPECT_EQ(srcLen, 2);
        EXPECT_TRUE(out.intact());
    }
    {
        // Symbol 5 is rank 4 and fills the only place; 6 and 0 stay in the source.
        const uint16_t syms[] = {5, 6, 0};
        uint8_t out[2];
        const uint16_t* src = syms;
        int32_t srcLen = 3, dstLen = 1;
        ASSERT_EQ(kelsDecodeZ1Z2_BZ2_16u8u(&src, &srcLen, out, &dstLen), kelWarnDstFull);
        EXPECT_EQ(dstLen, 1);
        EXPECT_EQ(out[0], 4);
        EXPECT_EQ(srcLen, 2);
    }
}

TEST(ZeroRun, ArgumentChecks)
{
    uint8_t r[4] = {};
    uint16_t s[4] = {};
    uint32_t f[257] = {};
    const uint8_t* rp = r;
    const uint8_t* rnull = nullptr;
    // Both are passed by address again and again, so the later checks also rely on refused calls
    // leaving them as they are. Where a null pointer and a zero size meet, the null pointer is
    // reported.
    int32_t one = 1, zero = 0;
    EXPECT_EQ(kelsEncodeZ1Z2_BZ2_8u16u(&rnull, &one, s, &one, f), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZ1Z2_BZ2_8u16u(&rp, &zero, s, &one, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZ1Z2_BZ2_8u16u(&rp, &zero, s, &one, f), kelErrSize);
    EXPECT_EQ(kelsEncodeZ1Z2_BZ2_8u16u(&rp, &one, s, &zero, f), kelErrSize);
    const uint16_t* sp = s;
    EXPECT_EQ(kelsDecodeZ1Z2_BZ2_16u8u(&sp, &one, nullptr, &zero), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeZ1Z2_BZ2_16u8u(&sp, &one, r, &zero), kelErrSize);
}

TEST(ZeroRun, RoundTripsWholeBlocks)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        // Mostly zeros with long runs, like move-to-front output of repetitive data.
        std::vector<uint8_t> ranks = kel::test::runs(20000 + seed * 977, seed);
        // Of the 256 byte values just the 37 multiples of 7 are kept, zero among them.
        for (auto& v : ranks)
            v = static_cast<uint8_t>(v % 7 == 0 ? v : 0);
        // As many symbols as ranks are enough, since a run of n zeros takes at most n digits.
        std::vector<uint16_t> syms(ranks.size());
        std::vector<uint32_t> freq(257, 0);
        const uint8_t* src = ranks.data();
        int32_t srcLen = static_cast<int32_t>(ranks.size());
        int32_t dstLen = static_cast<int32_t>(syms.size());
        ASSERT_EQ(kelsEncodeZ1Z2_BZ2_8u16u(&src, &srcLen, syms.data(), &dstLen, freq.data()),
                  kelOk);
        std::vector<uint8_t> back(ranks.size());
        const uint16_t* sp = syms.data();
        int32_t sl = dstLen, bl = static_cast<int32_t>(back.size());
        ASSERT_EQ(kelsDecodeZ1Z2_BZ2_16u8u(&sp, &sl, back.data(), &bl), kelOk);
        ASSERT_EQ(bl, static_cast<int32_t>(ranks.size()));
        EXPECT_EQ(back, ranks);
    }
}

TEST(ZeroRunEncode, SmallRoomNeverOverruns)
{
    // Every capacity from 1 to 24 over a run of 5000 zeros and a rank: the symbols written code
    // exactly the zeros consumed, and nothing is written past the room.
    std::vector<uint8_t> ranks(5000, 0);
    ranks.push_back(9);
    // Eleven digits reach 4094 zeros and twelve reach 8190, so the capacities cover both a run
    // that is cut and one that fits together with the rank after it.
    for (int32_t cap = 1; cap <= 24; ++cap) {
        // The guard counts bytes and a symbol takes two.
        kel::test::GuardedBuffer out(static_cast<size_t>(cap) * 2);
        std::vector<uint32_t> freq(257, 0);
        const uint8_t* src = ranks.data();
        int32_t srcLen = static_cast<int32_t>(ranks.size());
        int32_t dstLen = cap;
        auto* dst = reinterpret_cast<uint16_t*>(out.data());
        kelsEncodeZ1Z2_BZ2_8u16u(&src, &srcLen, dst, &dstLen, freq.data());
        ASSERT_TRUE(out.intact());
        ASSERT_LE(dstLen, cap);
        uint64_t z = 0;
        // Adds up the digits from the highest place down: {1, 0} gives 1, then 2 * 1 + 1 + 1 = 4.
        // Rank 9 is stored as 10 and so is skipped.
        for (int32_t k = dstLen - 1; k >= 0; --k)
            if (dst[k] < 2) z = 2 * z + dst[k] + 1;
        // The limit leaves out the final rank, which is consumed too once there is room for it.
        const int64_t zeros = std::min<int64_t>(src - ranks.data(), 5000);
        EXPECT_EQ(static_cast<int64_t>(z), zeros) << cap;
    }
}

} // namespace
