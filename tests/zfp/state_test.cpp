// The ZFP state: size, init forms, argument checks, parameters, flush and position queries.
#include "zfp_test_util.hpp"

#include <cmath>
#include <cstddef>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using kel::test::ZfpState;

// The encoder and the decoder report the same size because both work on one record type,
// KelZfpState, which callers allocate from this number. The fixed offsets pin the layout, so
// reordering or resizing fields breaks this test even when all code still compiles.
TEST(ZfpState, SizeIsTheRecordAndLayoutHolds)
{
    int32_t a = 0, b = 0;
    EXPECT_EQ(kelsEncodeZfpGetStateSize_32f(&a), kelOk);
    EXPECT_EQ(kelsDecodeZfpGetStateSize_32f(&b), kelOk);
    EXPECT_EQ(a, int32_t(sizeof(KelZfpState)));
    EXPECT_EQ(a, b);
    EXPECT_EQ(kelsEncodeZfpGetStateSize_32f(nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeZfpGetStateSize_32f(nullptr), kelErrNullPointer);
    EXPECT_EQ(offsetof(KelZfpState, bitBuffer), 24u);
    // The cursor and the fields after it move with the pointer size, so their offsets are pinned
    // only for 4-byte pointers. There blockValues starts at 48 and the record ends at 560, which
    // leaves 512 bytes from that field on.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(a, 560);
        EXPECT_EQ(offsetof(KelZfpState, cursor), 32u);
        EXPECT_EQ(offsetof(KelZfpState, blockValues), 48u);
    }
}

TEST(ZfpState, InitWritesTagBufferAndDefaults)
{
    uint8_t buf[40];
    for (int decoder = 0; decoder < 2; ++decoder) {
        for (int form = 0; form < 2; ++form) {
            ZfpState st;
            // ZfpState starts out zeroed, so a field that init forgot would still pass a check
            // against 0. Filling the memory with ones first means bitCount and bitBuffer read 0
            // only if init wrote them.
            std::fill(st.mem.begin(), st.mem.end(), ~uint64_t{0});
            // All four init forms must leave the same state, whichever direction and length type
            // they take.
            KelResult r = decoder ? (form ? kelsDecodeZfpInitLong_32f(buf, 40, st.get())
                                          : kelsDecodeZfpInit_32f(buf, 40, st.get()))
                                  : (form ? kelsEncodeZfpInitLong_32f(buf, 40, st.get())
                                          : kelsEncodeZfpInit_32f(buf, 40, st.get()));
            ASSERT_EQ(r, kelOk);
            EXPECT_EQ(st->tag, 0x4B617398u);
            EXPECT_EQ(st->minBits, 0);
            EXPECT_EQ(st->maxBits, 4171);
            EXPECT_EQ(st->maxPrec, 64);
            EXPECT_EQ(st->minExp, -10740);
            EXPECT_EQ(st->bitCount, 0);
            EXPECT_EQ(st->bitBuffer, 0u);
            EXPECT_EQ(st->cursor, buf);
            EXPECT_EQ(st->begin, buf);
            // The end pointer is one past the last usable byte, so end minus begin is the
            // capacity.
            EXPECT_EQ(st->end, buf + 40);
        }
    }
}

TEST(ZfpState, InitChecksPointersBeforeLengths)
{
    uint8_t buf[8];
    ZfpState st;
    // Null pointers win over a bad length; the state stays untouched on failure.
    EXPECT_EQ(kelsEncodeZfpInit_32f(nullptr, 0, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfpInit_32f(buf, 0, nullptr), kelErrNullPointer);
    // Both arguments are bad here, and the pointer error has to be the one reported.
    EXPECT_EQ(kelsDecodeZfpInit_32f(nullptr, -1, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfpInitLong_32f(nullptr, 0, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeZfpInitLong_32f(buf, 8, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfpInit_32f(buf, 0, st.get()), kelErrSize);
    EXPECT_EQ(kelsEncodeZfpInit_32f(buf, -5, st.get()), kelErrSize);
    EXPECT_EQ(kelsDecodeZfpInit_32f(buf, 0, st.get()), kelErrSize);
    EXPECT_EQ(kelsEncodeZfpInitLong_32f(buf, 0, st.get()), kelErrSize);
    EXPECT_EQ(kelsDecodeZfpInitLong_32f(buf, 0, st.get()), kelErrSize);
    // The same state went through all the failed calls above, so a tag still at zero shows that
    // none of them marked it as initialised.
    EXPECT_EQ(st->tag, 0u);
}

TEST(ZfpState, LongInitUsesTheWholeLengthOnWideBuilds)
{
    uint8_t buf[8];
    ZfpState st;
    // The low 32 bits of this length are 8, so a build with 4-byte pointers that cuts it to
    // pointer width ends up with 8, while a wide build must keep 2^32 + 8. Init only records the
    // range; encoding into this state could run past the real 8 bytes of buf, so the test stops
    // after init.
    const uint64_t len = (uint64_t{1} << 32) + 8;
    ASSERT_EQ(kelsEncodeZfpInitLong_32f(buf, len, st.get()), kelOk);
    const auto span =
        uint64_t(reinterpret_cast<uintptr_t>(st->end) - reinterpret_cast<uintptr_t>(st->begin));
    EXPECT_EQ(span, sizeof(void*) == 4 ? uint64_t{8} : len);
}

// Every function that takes an initialised state refuses one without the tag, after its
// pointer checks, and changes nothing.
TEST(ZfpState, UntaggedStateIsRefused)
{
    ZfpState st; // zeroed
    float block[64] = {};
    // The value 7 is a marker: if it survives, the refused queries did not write to their outputs.
    int32_t s32 = 7;
    int64_t s64 = 7;
    EXPECT_EQ(kelsEncodeZfpSet_32f(1, 2, 3, 4, st.get()), kelErrContextMismatch);
    EXPECT_EQ(kelsDecodeZfpSet_32f(1, 2, 3, 4, st.get()), kelErrContextMismatch);
    EXPECT_EQ(kelsEncodeZfpSetAccuracy_32f(1.0, st.get()), kelErrContextMismatch);
    EXPECT_EQ(kelsDecodeZfpSetAccuracy_32f(1.0, st.get()), kelErrContextMismatch);
    EXPECT_EQ(kelsEncodeZfpFlush_32f(st.get()), kelErrContextMismatch);
    EXPECT_EQ(kelsEncodeZfpGetCompressedSize_32f(st.get(), &s32), kelErrContextMismatch);
    EXPECT_EQ(kelsDecodeZfpGetDecompressedSize_32f(st.get(), &s32), kelErrContextMismatch);
    EXPECT_EQ(kelsEncodeZfpGetCompressedSizeLong_32f(st.get(), &s64), kelErrContextMismatch);
    EXPECT_EQ(kelsDecodeZfpGetDecompressedSizeLong_32f(st.get(), &s64), kelErrContextMismatch);
    EXPECT_EQ(kelsEncodeZfpGetCompressedBitSize_32f(st.get(), &s64), kelErrContextMismatch);
    // The steps 16 and 64 are in bytes: a row is 4 floats of 4 bytes, and a plane is 4 such rows.
    // Counted in floats they would reach outside the 64-value block.
    EXPECT_EQ(kelsEncodeZfp444_32f(block, 16, 64, st.get()), kelErrContextMismatch);
    EXPECT_EQ(kelsDecodeZfp444_32f(st.get(), block, 16, 64), kelErrContextMismatch);
    EXPECT_EQ(s32, 7);
    EXPECT_EQ(s64, 7);
    // The refused setters tried to store 1 here.
    EXPECT_EQ(st->minBits, 0);

    // Null pointers come first.
    EXPECT_EQ(kelsEncodeZfpSet_32f(1, 2, 3, 4, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfpSetAccuracy_32f(1.0, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfpFlush_32f(nullptr), kelErrNullPointer);
    // The state is still untagged, so this call has two faults; getting the null error shows that
    // the output pointer is checked before the tag.
    EXPECT_EQ(kelsEncodeZfpGetCompressedSize_32f(st.get(), nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfpGetCompressedSizeLong_32f(nullptr, &s64), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfpGetCompressedBitSize_32f(st.get(), nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeZfpGetDecompressedSize_32f(nullptr, &s32), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfp444_32f(nullptr, 16, 64, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeZfp444_32f(block, 16, 64, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeZfp444_32f(st.get(), nullptr, 16, 64), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeZfp444_32f(nullptr, block, 16, 64), kelErrNullPointer);
}

TEST(ZfpState, SetStoresValuesUnchecked)
{
    uint8_t buf[8];
    ZfpState st;
    ASSERT_EQ(kelsEncodeZfpInit_32f(buf, 8, st.get()), kelOk);
    // A negative minimum, a huge maximum and a negative precision are all accepted and kept as
    // given, so code that reads these fields cannot rely on the setter for their range.
    ASSERT_EQ(kelsEncodeZfpSet_32f(-3, 100000, -1, 77, st.get()), kelOk);
    EXPECT_EQ(st->minBits, -3);
    EXPECT_EQ(st->maxBits, 100000);
    EXPECT_EQ(st->maxPrec, -1);
    EXPECT_EQ(st->minExp, 77);
    // The decoder's setter accepts a state that the encoder's init prepared: the tag marks a state
    // as initialised, not its direction.
    ASSERT_EQ(kelsDecodeZfpSet_32f(256, 256, 64, -10, st.get()), kelOk);
    EXPECT_EQ(st->minBits, 256);
    EXPECT_EQ(st->minExp, -10);
}

TEST(ZfpState, AccuracySetsMinExpFromTheExponentField)
{
    // For positive normal values the result is the unbiased exponent, that is, log2 rounded down:
    // 1e-3 is 1.024 * 2^-10 and gives -10, and 1023.9 is just under 2^10 and gives 9. Zero,
    // negative values and NaN fall back to the default -10740. Infinity has exponent field 2047,
    // so 2047 - 1023 = 1024. A subnormal has field 0 and gives -1023, not its true exponent -1074,
    // so replacing this with a log2 or frexp call would change the result.
    const struct {
        double accuracy;
        int32_t minExp;
    } cases[] = {
        {1e-3, -10},
        {1.0, 0},
        {0.75, -1},
        {0.0, -10740},
        {-1.0, -10740},
        {std::numeric_limits<double>::quiet_NaN(), -10740},
        {std::numeric_limits<double>::infinity(), 1024},
        {std::numeric_limits<double>::denorm_min(), -1023},
        {1024.0, 10},
        {1023.9, 9},
    };
    uint8_t buf[8];
    for (const auto& c : cases) {
        for (int decoder = 0; decoder < 2; ++decoder) {
            ZfpState st;
            ASSERT_EQ(kelsEncodeZfpInit_32f(buf, 8, st.get()), kelOk);
            // No case expects a minExp of 3, so each one proves that the accuracy call wrote the
            // field, while the other three values must come through unchanged.
            ASSERT_EQ(kelsEncodeZfpSet_32f(5, 600, 20, 3, st.get()), kelOk);
            ASSERT_EQ(decoder ? kelsDecodeZfpSetAccuracy_32f(c.accuracy, st.get())
                              : kelsEncodeZfpSetAccuracy_32f(c.accuracy, st.get()),
                      kelOk);
            EXPECT_EQ(st->minExp, c.minExp) << c.accuracy;
            EXPECT_EQ(st->minBits, 5);
            EXPECT_EQ(st->maxBits, 600);
            EXPECT_EQ(st->maxPrec, 20);
        }
    }
}

// One empty block leaves one pending bit; the flush stores a whole word when 8 bytes fit,
// else single bytes; with no room at all it reports the overrun.
TEST(ZfpState, FlushStoresAWordOrTheLastBytes)
{
    const float zeros[64] = {};
    const struct {
        size_t cap, pre; // buffer bytes, bytes already used by full-rate blocks before
        int32_t want_len;
        KelResult want;
    } cases[] = {
        {64, 0, 8, kelOk},           // 8 bytes free: a whole word
        {3, 0, 1, kelOk},            // 3 bytes left: one byte
        {11, 8, 9, kelOk},           // 3 bytes left after a word: one byte more
        {8, 8, 8, kelErrOutOfRange}, // nothing left for the pending bit
    };
    for (const auto& c : cases) {
        // The 0xEE filler tells bytes the encoder stored from bytes it never touched, since the
        // stored bytes here are all zero.
        std::vector<uint8_t> buf(c.cap, 0xEE);
        ZfpState st;
        ASSERT_EQ(kelsEncodeZfpInit_32f(buf.data(), int32_t(buf.size()), st.get()), kelOk);
        if (c.pre) {
            // Exactly 64 bits: one empty block padded to 64 bits.
            ASSERT_EQ(kelsEncodeZfpSet_32f(64, 64, 64, -10740, st.get()), kelOk);
            ASSERT_EQ(kelsEncodeZfp444_32f(zeros, 16, 64, st.get()), kelOk);
            // With the minimum back at 0, the next empty block adds its single bit instead of
            // another padded word.
            ASSERT_EQ(kelsEncodeZfpSet_32f(0, 4171, 64, -10740, st.get()), kelOk);
        }
        // This succeeds even when the buffer is already full, because the one bit only goes into
        // bitBuffer. The lack of room shows up at the flush.
        ASSERT_EQ(kelsEncodeZfp444_32f(zeros, 16, 64, st.get()), kelOk);
        EXPECT_EQ(st->bitCount, 1);
        int64_t bits = 0;
        ASSERT_EQ(kelsEncodeZfpGetCompressedBitSize_32f(st.get(), &bits), kelOk);
        // The bit size includes bits still pending: after one full word it is 8 * 8 + 1 = 65.
        EXPECT_EQ(bits, int64_t(8 * c.pre + 1));
        EXPECT_EQ(kelsEncodeZfpFlush_32f(st.get()), c.want) << c.cap;
        int32_t len = 0;
        int64_t len64 = 0;
        ASSERT_EQ(kelsEncodeZfpGetCompressedSize_32f(st.get(), &len), kelOk);
        ASSERT_EQ(kelsEncodeZfpGetCompressedSizeLong_32f(st.get(), &len64), kelOk);
        // After the failed flush the byte size stays at 8, so the lost bit is not counted.
        EXPECT_EQ(len, c.want_len) << c.cap;
        EXPECT_EQ(len64, c.want_len);
        if (c.want == kelOk) {
            EXPECT_EQ(st->bitCount, 0);
            for (int i = int(c.pre); i < len; ++i)
                EXPECT_EQ(buf[size_t(i)], 0) << i;
            // A second flush has nothing to do.
            EXPECT_EQ(kelsEncodeZfpFlush_32f(st.get()), kelOk);
            ASSERT_EQ(kelsEncodeZfpGetCompressedSize_32f(st.get(), &len), kelOk);
            EXPECT_EQ(len, c.want_len);
        }
        // A flush that falls back to single bytes must stop at the last one it needs: with 11
        // bytes and 8 already used, byte 8 is written and bytes 9 and 10 keep the filler.
        for (size_t i = size_t(c.want_len); i < c.cap; ++i)
            EXPECT_EQ(buf[i], 0xEE) << i;
    }
}

TEST(ZfpState, FlushKeepsPendingBitsInOrder)
{
    // 1 + 8 header bits of a block whose largest magnitude is 1.0: value 2 * 128 + 1 = 257.
    std::vector<float> block(64, 0.0f);
    block[0] = 1.0f;
    std::vector<uint8_t> buf(64);
    ZfpState st;
    ASSERT_EQ(kelsEncodeZfpInit_32f(buf.data(), 64, st.get()), kelOk);
    // A limit of 9 bits cuts each block off right after its header, so the expected bits do not
    // depend on the transform or the coefficient coding.
    ASSERT_EQ(kelsEncodeZfpSet_32f(0, 9, 64, -10740, st.get()), kelOk);
    ASSERT_EQ(kelsEncodeZfp444_32f(block.data(), 16, 64, st.get()), kelOk);
    ASSERT_EQ(kelsEncodeZfp444_32f(block.data(), 16, 64, st.get()), kelOk);
    EXPECT_EQ(st->bitCount, 18);
    // The first block sits in the low bits and the second is placed above it: 0x101 + 0x20200 =
    // 0x20301. Stored low byte first, this gives the bytes 01 03 02 checked below.
    EXPECT_EQ(st->bitBuffer, 257u | (257u << 9));
    ASSERT_EQ(kelsEncodeZfpFlush_32f(st.get()), kelOk);
    const uint8_t want[8] = {0x01, 0x03, 0x02, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(want, want + 8, buf.begin()));
}

TEST(ZfpState, DecoderSizeQueriesCountLoadedBytes)
{
    // 3 blocks at 256 bits each = 96 bytes; after each block the reader has loaded 32 bytes
    // more.
    std::vector<float> values(3 * 64, 0.5f);
    // Equal minimum and maximum fix each block at 256 bits, whatever the values are.
    const auto stream = kel::test::zfp_encode_blocks(values, 256, 256, 64, -10740);
    ASSERT_EQ(stream.size(), 96u);
    ZfpState st;
    ASSERT_EQ(kelsDecodeZfpInit_32f(stream.data(), 96, st.get()), kelOk);
    ASSERT_EQ(kelsDecodeZfpSet_32f(256, 256, 64, -10740, st.get()), kelOk);
    float out[64];
    for (int b = 1; b <= 3; ++b) {
        ASSERT_EQ(kelsDecodeZfp444_32f(st.get(), out, 16, 64), kelOk);
        int32_t n = 0;
        int64_t n64 = 0;
        ASSERT_EQ(kelsDecodeZfpGetDecompressedSize_32f(st.get(), &n), kelOk);
        ASSERT_EQ(kelsDecodeZfpGetDecompressedSizeLong_32f(st.get(), &n64), kelOk);
        // A block is exactly four 64-bit words, so no loaded bits are left over and the bytes
        // loaded equal the bytes consumed. With a block size that is not a multiple of 64 bits,
        // these exact counts and the zero bitCount could not be expected.
        EXPECT_EQ(n, 32 * b);
        EXPECT_EQ(n64, 32 * b);
        EXPECT_EQ(st->bitCount, 0);
    }
    // All 96 bytes are used up, so a fourth block must report the overrun instead of reading past
    // the end.
    EXPECT_EQ(kelsDecodeZfp444_32f(st.get(), out, 16, 64), kelErrOutOfRange);
}

} // namespace
