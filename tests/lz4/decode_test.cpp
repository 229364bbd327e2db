// Block decoders: the worked examples, the argument checks, the end rules, malformed blocks, and
// agreement with the byte-at-a-time model on random blocks (fast loop and exact loop alike).
#include "core/cpu.hpp"
#include "keldc.h"
#include "lz4/decode.hpp"
#include "lz4_test_util.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

using kel::test::lz4::Bytes;
using kel::test::lz4::model_decode;

struct DecodeCall {
    KelResult result;
    int32_t len;
    Bytes out;
};

DecodeCall call_decode(const Bytes& block, int32_t cap)
{
    DecodeCall c{0, cap, Bytes(static_cast<size_t>(cap > 0 ? cap : 1), 0xEE)};
    c.result =
        kelsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()), c.out.data(), &c.len);
    return c;
}

TEST(Lz4Decode, ArgumentChecksInOrder)
{
    uint8_t src[1] = {0};
    uint8_t dst[4];
    int32_t len = 4;
    EXPECT_EQ(kelsDecodeLZ4_8u(nullptr, 1, dst, &len), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeLZ4_8u(src, 1, nullptr, &len), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeLZ4_8u(src, 1, dst, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeLZ4_8u(nullptr, 0, dst, &len), kelErrNullPointer); // pointer before size
    EXPECT_EQ(kelsDecodeLZ4_8u(src, 0, dst, &len), kelErrSize);
    len = 0;
    EXPECT_EQ(kelsDecodeLZ4_8u(src, 1, dst, &len), kelErrSize);
    EXPECT_EQ(len, 0);

    int32_t slen = 1;
    len = 4;
    const uint8_t dict[4] = {1, 2, 3, 4};
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(src, nullptr, dst, 0, &len, dict, 4), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(src, &slen, nullptr, 0, &len, nullptr, 0), kelErrNullPointer);
    // A null dest is refused even where dest + destIdx is not null: matches could read dest[0..).
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(src, &slen, nullptr, 100, &len, nullptr, 0), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(src, &slen, dst, 0, &len, dict, -1), kelErrSize);
    slen = 0;
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(src, &slen, dst, 0, &len, dict, 4), kelErrSize);
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(src, &slen, dst, 0, &len, nullptr, 0), kelErrSize);
    EXPECT_EQ(slen, 0);
    EXPECT_EQ(len, 4);
}

TEST(Lz4Decode, WorkedExamples)
{
    struct Case {
        Bytes block;
        int32_t cap;
        KelResult want;
        Bytes out;
    };
    const Bytes a21(21, 'a');
    const Case cases[] = {
        {{0x00}, 16, kelOk, {}},                                 // empty block
        {{0x10, 'a', 0x01, 0x00}, 16, kelOk, Bytes(5, 'a')},     // ends right after a match
        {{0x1F, 'a', 0x01, 0x00, 0x01}, 21, kelOk, a21},         // offset 1, length 20
        {{0x1F, 'a', 0x01, 0x00, 0x01}, 20, kelWarnDstFull, {}}, // one byte short
        {{0x30, 'x', 'y', 'z', 0x02, 0x00},
         3,
         kelOk,
         {'x', 'y', 'z'}},                                      // capacity filled by literals
        {{0x50, 'a', 'b'}, 16, kelWarnSrcExhausted, {}},        // literals beyond the source
        {{0xF0}, 16, kelWarnSrcExhausted, {}},                  // extension beyond the source
        {{0x10, 'a', 0x01}, 16, kelWarnSrcExhausted, {}},       // offset cut short
        {{0x1F, 'a', 0x01, 0x00}, 32, kelWarnSrcExhausted, {}}, // match extension missing
        {{0x10, 'a', 0x00, 0x00}, 16, kelErrSrcData, {}},       // offset 0
        {{0x10, 'a', 0x02, 0x00}, 16, kelErrSrcData, {}},       // before the output start
        {{0x00, 0x01, 0x00}, 16, kelErrSrcData, {}},            // match with no history
    };
    for (const auto& c : cases) {
        const auto r = call_decode(c.block, c.cap);
        EXPECT_EQ(r.result, c.want) << ::testing::PrintToString(c.block);
        if (c.want == kelOk) {
            ASSERT_EQ(r.len, static_cast<int32_t>(c.out.size()));
            EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), r.out.begin()));
        } else {
            EXPECT_EQ(r.len, -1);
        }
    }
}

TEST(Lz4Decode, LengthOverflowIsSizeError)
{
    // 0xF0, then 255s until the literal length passes 2^31 - 1.
    Bytes block(1 + 0x7FFFFFFF / 255 + 8, 0xFF);
    block[0] = 0xF0;
    int32_t len = 1000;
    Bytes out(1000);
    EXPECT_EQ(kelsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()), out.data(), &len),
              kelErrSize);
    EXPECT_EQ(len, 1000);
    // The same for a match length, after one literal.
    block[0] = 0x1F;
    block[1] = 'a';
    block[2] = 0x01;
    block[3] = 0x00;
    EXPECT_EQ(kelsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()), out.data(), &len),
              kelErrSize);
}

TEST(Lz4Decode, DictionaryEndRulesDiffer)
{
    // Literals fill the capacity and source bytes remain: the plain decoder stops with kelOk,
    // the dictionary decoder reports the next match as not fitting.
    const Bytes block = {0x30, 'x', 'y', 'z', 0x02, 0x00};
    const uint8_t dict[4] = {'d', 'i', 'c', 't'};
    Bytes dest(8);
    int32_t slen = static_cast<int32_t>(block.size());
    int32_t len = 3;
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(), 4, &len, dict, 4),
              kelWarnDstFull);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(slen, 6);
    len = 3;
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(), 4, &len, nullptr, 0), kelOk);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(slen, 4); // the consumed source: token and literals
}

TEST(Lz4Decode, NoDictionaryWritesAtDestIdxAndReachesBack)
{
    Bytes dest(200, 0);
    for (int i = 0; i < 100; ++i)
        dest[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // One literal, then a match of 8 from 101 bytes back: coordinates 0..7.
    const Bytes block = {0x14, 0xAA, 101, 0x00, 0x00};
    int32_t slen = static_cast<int32_t>(block.size());
    int32_t len = 100;
    ASSERT_EQ(kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(), 100, &len, nullptr, 0), kelOk);
    EXPECT_EQ(len, 9);
    EXPECT_EQ(slen, 5);
    const Bytes want = {0xAA, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(std::equal(want.begin(), want.end(), dest.begin() + 100));
    // Reaching before dest[0] is refused.
    const Bytes bad = {0x14, 0xAA, 102, 0x00, 0x00};
    slen = 5;
    len = 100;
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(bad.data(), &slen, dest.data(), 100, &len, nullptr, 0),
              kelErrSrcData);
    EXPECT_EQ(len, -1);
}

TEST(Lz4Decode, DictionaryMatchContinuesIntoDest)
{
    const Bytes dict = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    Bytes dest(32, '.');
    std::memcpy(dest.data() + 8, "wxyz", 4); // earlier output kept at coordinates 8..11
    // At coordinate 12 a match of 10 from 7 back starts at coordinate 5, 3 bytes before the end
    // of the dictionary: F G H, then dest[8..] onwards.
    const Bytes block = {0x06, 0x07, 0x00};
    int32_t slen = 3;
    int32_t len = 20;
    ASSERT_EQ(kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(), 12, &len, dict.data(), 8),
              kelOk);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(slen, 3);
    EXPECT_EQ(std::string(dest.begin() + 12, dest.begin() + 22), "FGHwxyzFGH");
    EXPECT_EQ(std::string(dest.begin(), dest.begin() + 8), "........"); // never touched
    // Coordinate -1 is refused.
    const Bytes bad = {0x04, 13, 0x00};
    len = 20;
    EXPECT_EQ(kelsDecodeLZ4Dict_8u(bad.data(), &slen, dest.data(), 12, &len, dict.data(), 8),
              kelErrSrcData);
}

TEST(Lz4Decode, OutputBelowDictLenIsNotVisible)
{
    // destIdx 0 < dictLen 4: the block's first bytes land below coordinate 4, which still reads
    // the dictionary; the match of 6 from 4 back reads dict[0..4) then dest[4], dest[5].
    const Bytes dict = {'p', 'q', 'r', 's'};
    Bytes dest(16, '.');
    const Bytes block = {0x42, 'a', 'b', 'c', 'd', 0x04, 0x00};
    int32_t slen = static_cast<int32_t>(block.size());
    int32_t len = 16;
    ASSERT_EQ(kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(), 0, &len, dict.data(), 4),
              kelOk);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(std::string(dest.begin(), dest.begin() + 10), "abcdpqrspq");
}

// Random well-formed blocks: literal runs of 0..300, matches of 4..300 with offsets biased to
// the short ones that the pattern copies handle.
Bytes random_block(std::mt19937& rng, size_t want_out, size_t history)
{
    Bytes block;
    size_t produced = 0;
    auto put_len = [&](size_t x) {
        while (x >= 255)
            block.push_back(255), x -= 255;
        block.push_back(static_cast<uint8_t>(x));
    };
    while (produced < want_out) {
        size_t lit = rng() % 4 == 0 ? rng() % 300 : rng() % 20;
        if (produced + history == 0 && lit == 0) lit = 1; // something to refer to
        const size_t ml = 4 + (rng() % 4 == 0 ? rng() % 300 : rng() % 30);
        const size_t reach = std::min<size_t>(produced + lit + history, 65535);
        block.push_back(
            static_cast<uint8_t>((std::min<size_t>(lit, 15) << 4) | std::min<size_t>(ml - 4, 15)));
        if (lit >= 15) put_len(lit - 15);
        for (size_t k = 0; k < lit; ++k)
            block.push_back(static_cast<uint8_t>(rng()));
        produced += lit;
        size_t d = rng() % 2 ? 1 + rng() % std::min<size_t>(reach, 20) : 1 + rng() % reach;
        block.push_back(static_cast<uint8_t>(d));
        block.push_back(static_cast<uint8_t>(d >> 8));
        if (ml - 4 >= 15) put_len(ml - 19);
        produced += ml;
    }
    if (rng() % 2) {
        block.push_back(static_cast<uint8_t>(std::min<size_t>(12, 15) << 4));
        for (int k = 0; k < 12; ++k)
            block.push_back(static_cast<uint8_t>(rng()));
    }
    return block;
}

TEST(Lz4Decode, AgreesWithModelOnRandomBlocks)
{
    std::mt19937 rng(7);
    for (int iter = 0; iter < 400; ++iter) {
        const Bytes block = random_block(rng, 1 + rng() % 3000, 0);
        const auto model = model_decode(block, 1 << 20);
        ASSERT_EQ(model.status, kelOk);
        // Exact capacity, a little more, and a few that cut the output short.
        const size_t full = model.out.size();
        for (size_t cap : {full, full + 1, full + 100, full - full / 3, full / 2, size_t{64},
                           size_t{65}, size_t{1}}) {
            if (cap == 0) continue;
            const auto want = model_decode(block, cap);
            kel::test::GuardedBuffer dest(cap, 0x5A);
            int32_t len = static_cast<int32_t>(cap);
            const KelResult r = kelsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()),
                                                 dest.data(), &len);
            ASSERT_EQ(r, want.status) << "iter " << iter << " cap " << cap;
            ASSERT_TRUE(dest.intact());
            if (r == kelOk) {
                ASSERT_EQ(static_cast<size_t>(len), want.out.size());
                ASSERT_EQ(0, std::memcmp(dest.data(), want.out.data(), want.out.size()));
                // Bytes after the output are left as they were.
                for (size_t k = want.out.size(); k < cap; ++k)
                    ASSERT_EQ(dest.data()[k], 0x5A);
            } else {
                ASSERT_EQ(len, -1);
            }
        }
    }
}

TEST(Lz4Decode, AgreesWithModelOnDamagedBlocks)
{
    std::mt19937 rng(11);
    for (int iter = 0; iter < 3000; ++iter) {
        Bytes block = random_block(rng, 1 + rng() % 800, 0);
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f)
            block[rng() % block.size()] = static_cast<uint8_t>(rng());
        if (rng() % 3 == 0) block.resize(1 + rng() % block.size());
        const size_t cap = 1 + rng() % 1200;
        const auto want = model_decode(block, cap);
        kel::test::GuardedBuffer dest(cap);
        int32_t len = static_cast<int32_t>(cap);
        const KelResult r =
            kelsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()), dest.data(), &len);
        ASSERT_EQ(r, want.status) << "iter " << iter;
        ASSERT_TRUE(dest.intact());
        if (r == kelOk) {
            ASSERT_EQ(static_cast<size_t>(len), want.out.size());
            ASSERT_EQ(0, std::memcmp(dest.data(), want.out.data(), want.out.size()));
        }
    }
}

TEST(Lz4Decode, DictionaryDecoderAgreesWithModel)
{
    // History = dictionary followed by output kept in dest; the block may reach into both.
    std::mt19937 rng(5);
    for (int iter = 0; iter < 300; ++iter) {
        const size_t dict_len = 1 + rng() % 5000;
        const size_t kept = rng() % 3 == 0 ? 0 : rng() % 3000;
        Bytes history = kel::test::text_like(dict_len + kept, static_cast<uint32_t>(iter));
        const Bytes dict(history.begin(), history.begin() + static_cast<ptrdiff_t>(dict_len));
        const Bytes block = random_block(rng, 1 + rng() % 4000, history.size());
        const size_t cap = rng() % 4 == 0 ? 1 + rng() % 3000 : 1 << 16;
        // The model stops at a full destination only in the plain decoder.
        const auto want = model_decode(block, cap, history, false);
        Bytes dest(dict_len + kept + cap + 64, 0x77);
        std::memcpy(dest.data() + dict_len, history.data() + dict_len, kept);
        int32_t slen = static_cast<int32_t>(block.size());
        int32_t len = static_cast<int32_t>(cap);
        const KelResult r = kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(),
                                                 static_cast<int32_t>(dict_len + kept), &len,
                                                 dict.data(), static_cast<int32_t>(dict_len));
        ASSERT_EQ(r, want.status) << "iter " << iter;
        EXPECT_EQ(slen, static_cast<int32_t>(block.size()));
        for (size_t k = dict_len + kept + cap; k < dest.size(); ++k)
            ASSERT_EQ(dest[k], 0x77);
        if (r == kelOk) {
            ASSERT_EQ(static_cast<size_t>(len), want.out.size());
            ASSERT_EQ(0,
                      std::memcmp(dest.data() + dict_len + kept, want.out.data(), want.out.size()));
        }
    }
}

// The kernel with 64-byte literal copies against the portable loop, around its step and its
// margins: literal runs of 15 to 200 bytes (every length across the 32- and 64-byte steps), with
// 100 to 160 source bytes after the run (across the 128-byte source margin), at four output
// alignments, in blocks that then end with short sequences. Both must give the same result and
// the same destination bytes, and leave every byte after the output as it was.
TEST(Lz4Decode, WideKernelMatchesPortableTwin)
{
#if defined(__x86_64__) || defined(__i386__)
    if (!kel::core::has(kel::core::cpu_features(), kel::core::kAvx512))
        GTEST_SKIP() << "no AVX-512";
    std::mt19937 rng(21);
    for (size_t lit = 15; lit <= 200; ++lit) {
        for (size_t tail = 100; tail <= 160; tail += 3) {
            // 40 bytes of history, the long run with a match, then 3-byte sequences and literals
            // that fill `tail` source bytes.
            Bytes block;
            block.push_back(0xF0 | 0);
            block.push_back(40 - 15);
            for (int k = 0; k < 40; ++k)
                block.push_back(static_cast<uint8_t>(rng()));
            block.push_back(4); // offset 4: a 4-byte match
            block.push_back(0);
            block.push_back(static_cast<uint8_t>(0xF0 | (rng() % 16)));
            size_t x = lit - 15;
            while (x >= 255)
                block.push_back(255), x -= 255;
            block.push_back(static_cast<uint8_t>(x));
            for (size_t k = 0; k < lit; ++k)
                block.push_back(static_cast<uint8_t>(rng()));
            const size_t after_run = block.size();
            block.push_back(static_cast<uint8_t>(1 + rng() % 40));
            block.push_back(0);
            if ((block[after_run - lit - 2] & 15) == 15)
                block.push_back(static_cast<uint8_t>(rng() % 200));
            while (block.size() - after_run + 3 <= tail) {
                block.push_back(static_cast<uint8_t>(rng() % 15)); // no literals, short match
                block.push_back(static_cast<uint8_t>(1 + rng() % 60));
                block.push_back(0);
            }
            while (block.size() - after_run < tail) {
                const size_t r = tail - (block.size() - after_run) - 1;
                block.push_back(static_cast<uint8_t>(std::min<size_t>(r, 14) << 4));
                for (size_t k = 0; k < std::min<size_t>(r, 14); ++k)
                    block.push_back(static_cast<uint8_t>(rng()));
            }
            const auto model = model_decode(block, 1 << 20);
            ASSERT_EQ(model.status, kelOk);
            for (size_t align = 0; align < 4; ++align) {
                for (size_t extra : {size_t{0}, size_t{70}}) {
                    const size_t cap = model.out.size() + extra;
                    Bytes a(cap + align + 64, 0x5A), b(cap + align + 64, 0x5A);
                    kel::lz4::DecodeJob job{
                        block.data(), block.size(), a.data() + align, 0, cap, nullptr, 0};
                    const auto ra = kel::lz4::decode_block_avx512(job);
                    job.origin = b.data() + align;
                    const auto rb = kel::lz4::decode_block_portable(job);
                    ASSERT_EQ(ra.status, kelOk) << lit << " " << tail;
                    ASSERT_EQ(ra.status, rb.status);
                    ASSERT_EQ(ra.produced, rb.produced);
                    ASSERT_EQ(ra.consumed, rb.consumed);
                    ASSERT_EQ(ra.produced, model.out.size());
                    ASSERT_EQ(a, b) << "lit " << lit << " tail " << tail << " align " << align;
                    ASSERT_EQ(0, std::memcmp(a.data() + align, model.out.data(), model.out.size()));
                }
            }
        }
    }
    // Random blocks (matches of 4 to 303 bytes across the 32-byte steps, every offset class),
    // whole and damaged: the same status and output from both.
    for (int iter = 0; iter < 3000; ++iter) {
        Bytes block = random_block(rng, 1 + rng() % 3000, 0);
        for (int f = 0; f < (iter % 2) * 2; ++f)
            block[rng() % block.size()] = static_cast<uint8_t>(rng());
        const size_t cap = 1 + rng() % 4000;
        Bytes a(cap, 0x5A), b(cap, 0x5A);
        kel::lz4::DecodeJob job{block.data(), block.size(), a.data(), 0, cap, nullptr, 0};
        const auto ra = kel::lz4::decode_block_avx512(job);
        job.origin = b.data();
        const auto rb = kel::lz4::decode_block_portable(job);
        ASSERT_EQ(ra.status, rb.status) << iter;
        if (ra.status == kelOk) {
            ASSERT_EQ(ra.produced, rb.produced);
            ASSERT_EQ(a, b) << iter;
        }
    }
#else
    GTEST_SKIP() << "x86 only";
#endif
}

} // namespace

namespace {

// Runs of extension bytes 255 of every length across the word-wide reading (groups of eight),
// for literal and match lengths, whole and cut off inside the run; at a capacity that fits and
// one that is a byte short. The fast loop and the exact loop both read them.
TEST(Lz4Decode, LongExtensionRunsAgreeWithModel)
{
    std::mt19937 rng(3);
    for (size_t k = 0; k <= 40; ++k) {
        for (uint8_t last : {uint8_t{0}, uint8_t{1}, uint8_t{254}}) {
            for (bool in_match : {false, true}) {
                Bytes block;
                const size_t len = 15 + 255 * k + last;
                block.push_back(in_match ? 0x1F : 0xF0);
                if (in_match) {
                    block.push_back(0x61);
                    block.push_back(1);
                    block.push_back(0);
                }
                for (size_t j = 0; j < k; ++j)
                    block.push_back(255);
                block.push_back(last);
                if (!in_match) {
                    for (size_t j = 0; j < len; ++j)
                        block.push_back(static_cast<uint8_t>(rng()));
                    block.push_back(1); // the run's match: 4 bytes, offset 1
                    block.push_back(0);
                }
                // Sequences after it, so that the fast loop is in play.
                for (int j = 0; j < 30; ++j) {
                    block.push_back(static_cast<uint8_t>(0x10 | (j % 15)));
                    block.push_back(static_cast<uint8_t>(rng()));
                    block.push_back(static_cast<uint8_t>(1 + j));
                    block.push_back(0);
                }
                for (size_t cut : {block.size(), size_t{5} + k / 2, size_t{4} + k}) {
                    const Bytes b(block.begin(), block.begin() + static_cast<ptrdiff_t>(cut));
                    const auto full = model_decode(b, 1 << 20);
                    for (size_t cap : {size_t{1} << 20, full.out.size(), full.out.size() - 1}) {
                        if (full.status != kelOk && cap != size_t{1} << 20) continue;
                        if (cap == 0) continue;
                        const auto want = model_decode(b, cap);
                        kel::test::GuardedBuffer dest(cap);
                        int32_t n = static_cast<int32_t>(cap);
                        const KelResult r = kelsDecodeLZ4_8u(
                            b.data(), static_cast<int32_t>(b.size()), dest.data(), &n);
                        ASSERT_EQ(r, want.status) << k << " " << int(last) << " " << cut;
                        ASSERT_TRUE(dest.intact());
                        if (r == kelOk) {
                            ASSERT_EQ(static_cast<size_t>(n), want.out.size());
                            ASSERT_EQ(0,
                                      std::memcmp(dest.data(), want.out.data(), want.out.size()));
                        }
                    }
                }
            }
        }
    }
}

} // namespace
