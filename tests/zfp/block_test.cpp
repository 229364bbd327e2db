// The ZFP block coders: transform examples, block layout, rate/precision/accuracy limits,
// round trips, truncated streams and the vector kernels against the portable ones.
#include "zfp/block.hpp"
#include "zfp_test_util.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace {

using kel::test::zfp_decode_blocks;
using kel::test::zfp_encode_blocks;
using kel::test::ZfpState;

// An exponent limit far below the smallest float, 2^-149, so it cuts no bit planes and only the
// other limits act.
constexpr int32_t kNoExp = -10740;

// Each block is a linear ramp with its own offset and slopes plus a little noise, at most 1.95 *
// scale in magnitude. The standard leaves the distribution's algorithm open, so values may differ
// between libraries; tests should check bounds and not exact streams of this data.
std::vector<float> smooth_blocks(size_t blocks, uint32_t seed, double scale = 1.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<float> v(64 * blocks);
    for (size_t b = 0; b < blocks; ++b) {
        const double a = u(rng), bx = u(rng), by = u(rng), bz = u(rng), n = 0.05 * u(rng);
        for (int i = 0; i < 64; ++i) {
            // The index holds x in bits 0-1, y in bits 2-3 and z from bit 4: 37 = 32 + 4 + 1 is x
            // 1, y 1, z 2.
            const int x = i & 3, y = (i >> 2) & 3, z = i >> 4;
            v[64 * b + size_t(i)] =
                float(scale * (a + 0.1 * (bx * x + by * y + bz * z) + n * u(rng)));
        }
    }
    return v;
}

// The exponent that frexp gives, with the mantissa in [0.5, 1): a largest magnitude of 1.0 gives
// 1, and 0.25 gives -1. An all-zero block gives 0.
int block_emax(const float* v)
{
    float m = 0;
    for (int i = 0; i < 64; ++i)
        m = std::max(m, std::fabs(v[i]));
    int e;
    std::frexp(m, &e);
    return e;
}

TEST(ZfpTransform, ExactRowsAndInverseLifting)
{
    // The first output is the mean, rounded with ties to even: 26 / 4 = 6.5 gives 6, and 146 / 4 =
    // 36.5 gives 36. Rounding loses low bits, so back differs from in; the 3 of the second row
    // returns as 1.
    const struct {
        int32_t in[4], fwd[4], back[4];
    } cases[] = {
        {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{3, 5, 7, 11}, {6, -3, 0, 0}, {1, 5, 7, 11}},
        {{100, -3, 42, 7}, {36, 26, -17, -28}, {99, -3, 41, 7}},
    };
    for (const auto& c : cases) {
        int32_t q[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        kel::zfp::fwd_exact4(q);
        EXPECT_EQ(std::vector<int32_t>(q, q + 4), std::vector<int32_t>(c.fwd, c.fwd + 4));
        kel::zfp::inv_lift4(q, 1);
        EXPECT_EQ(std::vector<int32_t>(q, q + 4), std::vector<int32_t>(c.back, c.back + 4));
    }
    // Ties go to the even neighbour.
    EXPECT_EQ(kel::zfp::round_shift(2, 2), 0);  // 0.5
    EXPECT_EQ(kel::zfp::round_shift(6, 2), 2);  // 1.5
    EXPECT_EQ(kel::zfp::round_shift(-2, 2), 0); // -0.5
    EXPECT_EQ(kel::zfp::round_shift(-6, 2), -2);
    EXPECT_EQ(kel::zfp::round_shift(-7, 2), -2); // -1.75
    // The extreme rows of the fixed-point range do not overflow.
    const int32_t big = (1 << 30) - 1;
    int32_t q[4] = {big, -big, big, -big};
    kel::zfp::fwd_exact4(q);
    EXPECT_EQ(q[0], 0);
    // The weights of the last output (-2, 6, -6, 2) all pull the same way here and add up to 16.
    // The sum before the shift is 16 * big, about 2^34, which needs more than 32 bits.
    EXPECT_EQ(q[3], -big);
}

TEST(ZfpTransform, LiftingInvertsItself)
{
    std::mt19937 rng(5);
    for (int t = 0; t < 1000; ++t) {
        int32_t q[4], o[4];
        // Values cover -2^30 to 2^30 - 1. The forward steps halve integers and drop low bits, so
        // the way back is close but not exact; the test allows a difference of 4.
        for (auto& x : q)
            x = int32_t(rng() % (1u << 31)) - (1 << 30);
        std::copy(q, q + 4, o);
        kel::zfp::fwd_lift4(q, 1);
        kel::zfp::inv_lift4(q, 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_LE(std::abs(q[i] - o[i]), 4) << t;
    }
}

TEST(ZfpBlock, EmptyBlockIsOneBitPlusPadding)
{
    const std::vector<float> zeros(64, 0.0f);
    for (int32_t minBits : {0, 1, 2, 32, 100}) {
        // Filled with ones, so the zeros checked below must have been written by the encoder.
        std::vector<uint8_t> buf(64, 0xFF);
        ZfpState st;
        ASSERT_EQ(kelsEncodeZfpInit_32f(buf.data(), 64, st.get()), kelOk);
        ASSERT_EQ(kelsEncodeZfpSet_32f(minBits, 4171, 64, kNoExp, st.get()), kelOk);
        // The steps are in bytes: 16 from row to row and 64 from plane to plane, which is a
        // densely packed block of floats.
        ASSERT_EQ(kelsEncodeZfp444_32f(zeros.data(), 16, 64, st.get()), kelOk);
        int64_t bits = 0;
        ASSERT_EQ(kelsEncodeZfpGetCompressedBitSize_32f(st.get(), &bits), kelOk);
        // The empty flag is one bit, and padding brings the block up to minBits when that is more.
        EXPECT_EQ(bits, std::max<int64_t>(1, minBits));
        ASSERT_EQ(kelsEncodeZfpFlush_32f(st.get()), kelOk);
        int32_t len = 0;
        kelsEncodeZfpGetCompressedSize_32f(st.get(), &len);
        // Flush rounds up to whole 64-bit words: 100 bits take two words, the smaller cases one.
        EXPECT_EQ(len, minBits > 64 ? 16 : 8);
        for (int i = 0; i < len; ++i)
            EXPECT_EQ(buf[size_t(i)], 0);

        // The decoder writes +0.0 everywhere and passes over the padding.
        std::vector<uint8_t> stream(buf.begin(), buf.begin() + len);
        stream.push_back(0x01); // a marker bit right after the block
        ZfpState d;
        ASSERT_EQ(kelsDecodeZfpInit_32f(stream.data(), int32_t(stream.size()), d.get()), kelOk);
        ASSERT_EQ(kelsDecodeZfpSet_32f(minBits, 4171, 64, kNoExp, d.get()), kelOk);
        std::vector<float> out(64, -1.0f);
        ASSERT_EQ(kelsDecodeZfp444_32f(d.get(), out.data(), 16, 64), kelOk);
        // Compares bit patterns because -0.0 == 0.0 would let a negative zero pass.
        for (float f : out)
            EXPECT_EQ(kel::test::float_bits(f), 0u);
        int64_t pos = 0;
        ASSERT_EQ(kelsEncodeZfpGetCompressedBitSize_32f(d.get(), &pos), kelOk);
        // bytes loaded * 8 - unconsumed bits = bits consumed
        int64_t loaded = 0;
        kelsDecodeZfpGetDecompressedSizeLong_32f(d.get(), &loaded);
        EXPECT_EQ(8 * loaded - d->bitCount, std::max<int64_t>(1, minBits));
    }
}

TEST(ZfpBlock, HeaderOfUnitBlockAndHeaderOnlyBlocks)
{
    std::vector<float> block(64, 0.25f);
    block[17] = -1.0f; // largest magnitude exactly 1.0: emax 1, e = 128
    // maxBits 9 leaves room for the flag and the 8 exponent bits and nothing else.
    const auto s = zfp_encode_blocks(block, 0, 9, 64, kNoExp);
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[0], 0x01); // flag 1, then e = 128 least significant bit first
    // e = 128 has only its top bit set. With the flag in bit 0, the exponent takes bits 1 to 8, so
    // that top bit becomes bit 0 of the second byte.
    EXPECT_EQ(s[1], 0x01);
    for (size_t i = 2; i < 8; ++i)
        EXPECT_EQ(s[i], 0);
    // A header-only block decodes to zeros.
    const auto out = zfp_decode_blocks(s, 1, 0, 9, 64, kNoExp);
    ASSERT_EQ(out.size(), 64u);
    for (float f : out)
        EXPECT_EQ(f, 0.0f);
}

// In three dimensions ZFP keeps emax - minExp + 8 planes, and a tolerance of 1.0 gives minExp 0.
// 0.0039 has emax -8, so no plane is left and the block is coded as empty; 0.0040 has emax -7 and
// keeps one.
TEST(ZfpBlock, AccuracyOneDropsBlocksBelowTwoToTheMinusEight)
{
    std::vector<float> small(64, 0.0039f), big(64, 0.0040f); // 2^-8 = 0.00390625
    for (auto* v : {&small, &big}) {
        uint8_t buf[64];
        ZfpState st;
        ASSERT_EQ(kelsEncodeZfpInit_32f(buf, 64, st.get()), kelOk);
        ASSERT_EQ(kelsEncodeZfpSetAccuracy_32f(1.0, st.get()), kelOk);
        ASSERT_EQ(kelsEncodeZfp444_32f(v->data(), 16, 64, st.get()), kelOk);
        int64_t bits = 0;
        kelsEncodeZfpGetCompressedBitSize_32f(st.get(), &bits);
        if (v == &small) {
            EXPECT_EQ(bits, 1);
        } else {
            // More than the flag and the exponent, so some plane data was written.
            EXPECT_GT(bits, 9);
        }
    }
}

TEST(ZfpBlock, FixedRateTakesExactlyMaxBitsPerBlock)
{
    auto values = smooth_blocks(20, 1);
    std::fill(values.begin() + 64 * 3, values.begin() + 64 * 4, 0.0f); // an empty block
    // Equal minimum and maximum make every block exactly this long, padded or cut as needed. The
    // list runs from the bare 9-bit header to 2048 bits, which is 32 for each value.
    for (int32_t rate : {9, 10, 64, 256, 512, 1000, 2048}) {
        std::vector<uint8_t> buf(20 * 300 + 64);
        ZfpState st;
        ASSERT_EQ(kelsEncodeZfpInit_32f(buf.data(), int32_t(buf.size()), st.get()), kelOk);
        ASSERT_EQ(kelsEncodeZfpSet_32f(rate, rate, 64, kNoExp, st.get()), kelOk);
        for (size_t b = 0; b < 20; ++b) {
            ASSERT_EQ(kelsEncodeZfp444_32f(values.data() + 64 * b, 16, 64, st.get()), kelOk);
            int64_t bits = 0;
            kelsEncodeZfpGetCompressedBitSize_32f(st.get(), &bits);
            // Checked after every block, so the empty fourth one must also be padded from its
            // single bit to the full rate.
            ASSERT_EQ(bits, int64_t(rate) * int64_t(b + 1)) << rate << " " << b;
        }
        ASSERT_EQ(kelsEncodeZfpFlush_32f(st.get()), kelOk);
        int32_t len = 0;
        kelsEncodeZfpGetCompressedSize_32f(st.get(), &len);
        // At rate 9 the blocks take 180 bits, which round up to 3 words or 24 bytes.
        EXPECT_EQ(len, (20 * rate + 63) / 64 * 8);

        // Decoding consumes exactly the same bits per block.
        buf.resize(size_t(len));
        ZfpState d;
        ASSERT_EQ(kelsDecodeZfpInit_32f(buf.data(), len, d.get()), kelOk);
        ASSERT_EQ(kelsDecodeZfpSet_32f(rate, rate, 64, kNoExp, d.get()), kelOk);
        float out[64];
        for (size_t b = 0; b < 20; ++b) {
            ASSERT_EQ(kelsDecodeZfp444_32f(d.get(), out, 16, 64), kelOk);
            int64_t loaded = 0;
            kelsDecodeZfpGetDecompressedSizeLong_32f(d.get(), &loaded);
            // Bits loaded ahead but not yet used are subtracted. The next block is found only if
            // the decoder also passes over the bits it has no use for.
            EXPECT_EQ(8 * loaded - d->bitCount, int64_t(rate) * int64_t(b + 1));
        }
    }
}

TEST(ZfpBlock, FullPrecisionRoundTripIsWithinTheFormatsPrecision)
{
    // The scales reach from 1e30 down to 1e-38, which is just below the smallest normal float, so
    // that the blocks there contain subnormals.
    for (double scale : {1.0, 1e6, 1e-6, 3e-30, 1e-35, 1e-38, 1e30}) {
        const auto values = smooth_blocks(50, 7, scale);
        const auto s = zfp_encode_blocks(values, 0, 4171, 64, kNoExp);
        ASSERT_FALSE(s.empty());
        const auto out = zfp_decode_blocks(s, 50, 0, 4171, 64, kNoExp);
        ASSERT_EQ(out.size(), values.size());
        for (size_t b = 0; b < 50; ++b) {
            // All values of a block share one exponent, so the error depends on the largest of
            // them: with emax 1 the limit is 2^-22, even for values near zero.
            const double tol = std::ldexp(1.0, block_emax(&values[64 * b]) - 23);
            for (size_t i = 0; i < 64; ++i)
                ASSERT_LE(std::fabs(double(out[64 * b + i]) - values[64 * b + i]), tol)
                    << scale << " block " << b << " value " << i;
        }
    }
}

TEST(ZfpBlock, SubnormalBlocksComeBackClose)
{
    std::vector<float> v(64);
    for (int i = 0; i < 64; ++i)
        v[size_t(i)] = float(i - 20) * 1e-40f; // subnormals, emax -126
    const auto s = zfp_encode_blocks(v, 0, 4171, 64, kNoExp);
    EXPECT_EQ(s[0] & 1, 1);
    // Puts e together from the top seven bits of byte 0 and the lowest bit of byte 1. The largest
    // value, 4.3e-39, has a frexp exponent of -127, but the encoder does not go below -126, and
    // -126 + 127 = 1.
    EXPECT_EQ((s[0] >> 1) | ((s[1] & 1) << 7), 1); // e = 1
    const auto out = zfp_decode_blocks(s, 1, 0, 4171, 64, kNoExp);
    // 2^-149 is the distance between neighbouring subnormals, so each value may be off by one step
    // at most.
    for (int i = 0; i < 64; ++i)
        EXPECT_LE(std::fabs(out[size_t(i)] - v[size_t(i)]), std::ldexp(1.0, -149)) << i;
}

TEST(ZfpBlock, AccuracyBoundHolds)
{
    for (double tol : {1e-1, 1e-3, 1e-5}) {
        // Floats between 256 and 512 are about 3e-5 apart, too coarse for a tolerance of 1e-5, so
        // that case uses the small scale.
        const auto values = smooth_blocks(100, 11, tol < 1e-4 ? 1.0 : 300.0);
        uint8_t dummy[8];
        // Codes nothing; it only turns the tolerance into an exponent limit. The helpers take that
        // limit directly, and encoder and decoder must be given the same one.
        ZfpState probe;
        kelsEncodeZfpInit_32f(dummy, 8, probe.get());
        kelsEncodeZfpSetAccuracy_32f(tol, probe.get());
        const int32_t minExp = probe->minExp;
        const auto s = zfp_encode_blocks(values, 0, 4171, 64, minExp);
        const auto out = zfp_decode_blocks(s, 100, 0, 4171, 64, minExp);
        double worst = 0;
        for (size_t i = 0; i < values.size(); ++i)
            worst = std::max(worst, std::fabs(double(out[i]) - values[i]));
        EXPECT_LE(worst, tol) << tol << " minExp " << minExp;
    }
}

TEST(ZfpBlock, PrecisionLimitsPlanes)
{
    const auto values = smooth_blocks(30, 3);
    size_t prev = 0;
    double prev_err = 1e9;
    // Each step adds bit planes from the top down, so the stream must grow and the error must not.
    // Thirty blocks make the growth visible although sizes are rounded to 8 bytes.
    for (int32_t prec : {1, 4, 8, 16, 24, 32}) {
        const auto s = zfp_encode_blocks(values, 0, 4171, prec, kNoExp);
        const auto out = zfp_decode_blocks(s, 30, 0, 4171, prec, kNoExp);
        double err = 0;
        for (size_t i = 0; i < values.size(); ++i)
            err = std::max(err, std::fabs(double(out[i]) - values[i]));
        EXPECT_GT(s.size(), prev) << prec;
        EXPECT_LE(err, prev_err) << prec;
        prev = s.size();
        prev_err = err;
    }
    // 32 planes and more are the same stream.
    EXPECT_EQ(zfp_encode_blocks(values, 0, 4171, 32, kNoExp),
              zfp_encode_blocks(values, 0, 4171, 64, kNoExp));
}

TEST(ZfpBlock, StepsDoNotChangeTheStream)
{
    const auto values = smooth_blocks(1, 9);
    const auto want = zfp_encode_blocks(values, 0, 4171, 64, kNoExp);
    // The same block inside a larger array (row step 40 bytes, plane step -400 bytes).
    std::vector<float> big(4 * 100 + 100, 0.0f);
    // The negative plane step walks backwards, so the origin lies three planes in. The block then
    // covers indices 5 to 338 of the 500 floats.
    float* origin = big.data() + 3 * 100 + 5;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                origin[x + 10 * y - 100 * z] = values[size_t(x + 4 * y + 16 * z)];
    std::vector<uint8_t> buf(600);
    ZfpState st;
    ASSERT_EQ(kelsEncodeZfpInit_32f(buf.data(), 600, st.get()), kelOk);
    // No limits are set here, so this also shows that those left by Init give the same stream as
    // the explicit ones used for want.
    ASSERT_EQ(kelsEncodeZfp444_32f(origin, 40, -400, st.get()), kelOk);
    ASSERT_EQ(kelsEncodeZfpFlush_32f(st.get()), kelOk);
    int32_t len = 0;
    kelsEncodeZfpGetCompressedSize_32f(st.get(), &len);
    buf.resize(size_t(len));
    EXPECT_EQ(buf, want);

    // Decoding into the strided layout touches only the block's positions.
    std::vector<float> dst(big.size(), 7.0f);
    float* o = dst.data() + (origin - big.data());
    ZfpState d;
    ASSERT_EQ(kelsDecodeZfpInit_32f(buf.data(), len, d.get()), kelOk);
    ASSERT_EQ(kelsDecodeZfp444_32f(d.get(), o, 40, -400), kelOk);
    const auto flat = zfp_decode_blocks(want, 1, 0, 4171, 64, kNoExp);
    size_t touched = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(o[x + 10 * y - 100 * z], flat[size_t(x + 4 * y + 16 * z)]);
                // Each checked value is set back to the fill value, so a value other than 7 in the
                // last loop can only come from a write outside the block.
                o[x + 10 * y - 100 * z] = 7.0f;
                ++touched;
            }
    EXPECT_EQ(touched, 64u);
    for (float f : dst)
        EXPECT_EQ(f, 7.0f);
}

TEST(ZfpBlock, EncoderStopsAtTheEndOfTheBuffer)
{
    const auto values = smooth_blocks(10, 4);
    const auto full = zfp_encode_blocks(values, 0, 4171, 64, kNoExp);
    ASSERT_GT(full.size(), 64u);
    // Capacities below, at and just above one 8-byte word, and some that hold more than a word but
    // not the whole stream.
    for (size_t cap : {1u, 7u, 8u, 9u, 64u, 100u}) {
        std::vector<uint8_t> buf(cap + 16, 0xCC);
        ZfpState st;
        ASSERT_EQ(kelsEncodeZfpInit_32f(buf.data(), int32_t(cap), st.get()), kelOk);
        KelResult r = kelOk;
        for (size_t b = 0; b < 10 && r == kelOk; ++b)
            r = kelsEncodeZfp444_32f(values.data() + 64 * b, 16, 64, st.get());
        // The error may come from a block or only from the flush, because bits wait in the state
        // until a word is stored; either is accepted.
        if (r == kelOk) r = kelsEncodeZfpFlush_32f(st.get());
        EXPECT_EQ(r, kelErrOutOfRange) << cap;
        for (size_t i = cap; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xCC) << cap;
        // What was stored is the start of the stream.
        int32_t len = 0;
        kelsEncodeZfpGetCompressedSize_32f(st.get(), &len);
        // The size can still be asked for after the error and counts only what was stored, so it
        // must not exceed the capacity.
        ASSERT_LE(size_t(len), cap);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + len, full.begin()));
    }
    // Padding far beyond the buffer ends the call too.
    std::vector<uint8_t> buf(64);
    ZfpState st;
    ASSERT_EQ(kelsEncodeZfpInit_32f(buf.data(), 64, st.get()), kelOk);
    // The minimum asks for about 2^31 bits of padding in a buffer of 512, so the call has to give
    // up at the end of the buffer.
    ASSERT_EQ(kelsEncodeZfpSet_32f(std::numeric_limits<int32_t>::max(), 0, 64, kNoExp, st.get()),
              kelOk);
    EXPECT_EQ(kelsEncodeZfp444_32f(values.data(), 16, 64, st.get()), kelErrOutOfRange);
}

TEST(ZfpBlock, DecoderStopsAtTheEndOfTheStream)
{
    const auto values = smooth_blocks(4, 6);
    const auto full = zfp_encode_blocks(values, 0, 4171, 64, kNoExp);
    for (size_t cut = 1; cut < full.size(); cut += 3) {
        std::vector<uint8_t> part(full.begin(),
                                  full.begin() +
                                      std::ptrdiff_t(cut)); // exact size: ASan sees overreads
        ZfpState d;
        ASSERT_EQ(kelsDecodeZfpInit_32f(part.data(), int32_t(cut), d.get()), kelOk);
        float out[64];
        KelResult r = kelOk;
        for (int b = 0; b < 4 && r == kelOk; ++b)
            r = kelsDecodeZfp444_32f(d.get(), out, 16, 64);
        EXPECT_EQ(r, kelErrOutOfRange) << cut;
        int64_t loaded = 0;
        kelsDecodeZfpGetDecompressedSizeLong_32f(d.get(), &loaded);
        EXPECT_LE(loaded, int64_t(cut));
    }
}

TEST(ZfpBlock, OneByteStreamAtFixedRate)
{
    for (uint8_t byte : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0xFF}}) {
        std::vector<uint8_t> one(1, byte);
        ZfpState d;
        ASSERT_EQ(kelsDecodeZfpInit_32f(one.data(), 1, d.get()), kelOk);
        ASSERT_EQ(kelsDecodeZfpSet_32f(256, 256, 64, kNoExp, d.get()), kelOk);
        std::vector<float> out(64, 3.0f);
        EXPECT_EQ(kelsDecodeZfp444_32f(d.get(), out.data(), 16, 64), kelErrOutOfRange);
        int32_t loaded = 0;
        kelsDecodeZfpGetDecompressedSize_32f(d.get(), &loaded);
        EXPECT_EQ(loaded, 1);
        if (byte == 0x00) { // an empty block: its zeros are written before the padding runs out
            for (float f : out)
                EXPECT_EQ(f, 0.0f);
        }
    }
    // Passing over padding up to exactly the end of the buffer is fine.
    std::vector<uint8_t> two(2, 0);
    ZfpState d;
    ASSERT_EQ(kelsDecodeZfpInit_32f(two.data(), 2, d.get()), kelOk);
    ASSERT_EQ(kelsDecodeZfpSet_32f(16, 16, 64, kNoExp, d.get()), kelOk);
    float out[64];
    EXPECT_EQ(kelsDecodeZfp444_32f(d.get(), out, 16, 64), kelOk);
    EXPECT_EQ(kelsDecodeZfp444_32f(d.get(), out, 16, 64), kelErrOutOfRange);
}

TEST(ZfpBlock, NonFiniteValuesAreCodedWithoutFault)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {inf, -inf, nan}) {
        auto values = smooth_blocks(2, 8);
        values[5] = bad;
        for (int32_t rate : {4171, 128}) {
            // Equal limits give a fixed rate of 128 bits; otherwise the length varies and the
            // second block starts wherever the first one ends. Both sides must then agree on how
            // long the block with the bad value is.
            const int32_t minBits = rate == 128 ? 128 : 0;
            const auto s = zfp_encode_blocks(values, minBits, rate, 64, kNoExp);
            ASSERT_FALSE(s.empty());
            // The header carries the largest exponent, 128.
            EXPECT_EQ((s[0] >> 1) | ((s[1] & 1) << 7), 255);
            const auto out = zfp_decode_blocks(s, 2, minBits, rate, 64, kNoExp);
            // What the first block decodes to is left open; only the size and the second block are
            // checked.
            ASSERT_EQ(out.size(), values.size());
            // The second block is unaffected.
            for (size_t i = 64; i < 128; ++i)
                EXPECT_NEAR(out[i], values[i], rate == 128 ? 0.1 : 1e-6);
        }
    }
}

// Blocks with odd parameters neither hang nor write outside the buffer.
TEST(ZfpBlock, OddParametersStayBounded)
{
    const auto values = smooth_blocks(3, 12);
    // No planes, a negative plane count, a negative maximum, a minimum above the maximum, and
    // exponent limits at both ends of int32_t. Subtracting INT32_MIN from an exponent does not fit
    // in 32 bits, so that difference needs wider arithmetic or a clamp.
    const struct {
        int32_t minBits, maxBits, maxPrec, minExp;
    } cases[] = {{0, 4171, 0, kNoExp},
                 {0, 4171, -5, kNoExp},
                 {0, -100, 64, kNoExp},
                 {300, 100, 64, kNoExp},
                 {0, 4171, 64, INT32_MIN},
                 {0, 4171, 64, INT32_MAX},
                 {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}};
    for (const auto& c : cases) {
        const auto s = zfp_encode_blocks(values, c.minBits, c.maxBits, c.maxPrec, c.minExp);
        ASSERT_FALSE(s.empty());
        const auto out = zfp_decode_blocks(s, 3, c.minBits, c.maxBits, c.maxPrec, c.minExp);
        // The values are not checked, only that all three blocks decode without an error.
        EXPECT_EQ(out.size(), values.size());
    }
}

// The vector kernels give the portable kernels' results.
TEST(ZfpKernels, MatchPortable)
{
    const auto k = kel::zfp::select_kernels();
    std::mt19937 rng(99);
    for (int t = 0; t < 200; ++t) {
        uint32_t u[64];
        for (auto& x : u)
            x = static_cast<uint32_t>(rng() >> (rng() % 32));
        const int kmin = t % 33;
        uint64_t a[32] = {}, b[32] = {};
        kel::zfp::to_planes_portable(u, a, kmin);
        k.to_planes(u, b, kmin);
        for (int p = kmin; p < 32; ++p) {
            ASSERT_EQ(a[p], b[p]) << t << " " << p;
            uint64_t naive = 0;
            for (int i = 0; i < 64; ++i)
                naive |= uint64_t((u[i] >> p) & 1u) << i;
            ASSERT_EQ(a[p], naive);
        }
        for (int p = 0; p < 32; ++p)
            a[p] = (uint64_t(rng()) << 32) | rng();
        uint32_t x[64], y[64];
        kel::zfp::from_planes_portable(a, x, kmin);
        k.from_planes(a, y, kmin);
        for (int i = 0; i < 64; ++i) {
            uint32_t naive = 0;
            for (int p = kmin; p < 32; ++p)
                naive |= uint32_t((a[p] >> i) & 1u) << p;
            ASSERT_EQ(x[i], naive) << t << " " << i;
            ASSERT_EQ(y[i], naive) << t << " " << i;
        }
    }
}

} // namespace
