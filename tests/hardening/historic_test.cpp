// Crafted inputs of the fault classes that compression decoders have historically got wrong:
// lengths whose arithmetic overflows 32 bits, blocks too short to hold anything, declared sizes
// far beyond the buffers, and headers split across many calls. Each must be refused cleanly or
// decoded correctly.
#include "deflate/inflater.hpp"
#include "keldc.h"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {
[[maybe_unused]] void append(Bytes& v, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        v.push_back(b);
}
} // namespace

TEST(Historic, Lz4RunLengthsThatOverflow32BitsAreRefused)
{
    // A literal run announced as 15 + 255 x 8.5 million: more than 2^31.
    for (bool match_run : {false, true}) {
        Bytes src;
        if (match_run) {
            // Four literals, then a match whose length extension overflows.
            src = {0x4F, 'a', 'b', 'c', 'd', 0x01, 0x00};
        } else {
            src = {0xF0};
        }
        src.insert(src.end(), 8'500'000, 0xFF);
        src.push_back(0x10);
        src.insert(src.end(), 16, 'x');
        kel::test::GuardedBuffer dst{4096};
        int32_t cap = 4096;
        KelResult r = kelsDecodeLZ4_8u(src.data(), int32_t(src.size()), dst.data(), &cap);
        // A length beyond the positive 32-bit range is a size error that leaves *destLen as it
        // was, ahead of the question whether the run fits the source.
        EXPECT_EQ(r, kelErrSize) << "match_run=" << match_run;
        EXPECT_EQ(cap, 4096);
        EXPECT_TRUE(dst.intact());
    }
}

TEST(Historic, Lz4BlocksOfZeroAndOneByte)
{
    uint8_t out[16];
    int32_t cap = 16;
    const uint8_t empty_block[1] = {0x00}; // a block that encodes zero bytes
    EXPECT_EQ(kelsDecodeLZ4_8u(empty_block, 0, out, &cap), kelErrSize);
    cap = 16;
    EXPECT_EQ(kelsDecodeLZ4_8u(empty_block, 1, out, &cap), kelOk);
    EXPECT_EQ(cap, 0);
    const uint8_t one_literal_short[1] = {0x10}; // announces a literal that is not there
    cap = 16;
    EXPECT_EQ(kelsDecodeLZ4_8u(one_literal_short, 1, out, &cap), kelWarnSrcExhausted);
    EXPECT_EQ(cap, -1);
}

TEST(Historic, LzoRunLengthsThatOverflow32BitsAreRefused)
{
    // A literal run with a zero-byte run length of 8.5 million x 255.
    Bytes src = {0x00};
    src.insert(src.end(), 8'500'000, 0x00);
    src.push_back(0x01);
    src.insert(src.end(), 64, 'y');
    append(src, {0x11, 0x00, 0x00});
    for (auto* decode : {&kelsDecodeLZOSafe_8u, &kelsDecodeLZO_8u}) {
        kel::test::GuardedBuffer dst{4096};
        uint32_t cap = 4096;
        EXPECT_EQ(decode(src.data(), uint32_t(src.size()), dst.data(), &cap), kelErrBrokenStream);
        EXPECT_TRUE(dst.intact());
    }
}

TEST(Historic, LzoContainerDeclaringMoreThanItsBuffersIsRefused)
{
    // Container of two parts: header byte 0x55, part count, check byte, total size, part sizes.
    auto container = [](uint32_t total, uint32_t part0, uint32_t part1) {
        Bytes c = {0x55, 0x02, 0x02 ^ 0x55, 0};
        auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                c.push_back(uint8_t(v >> (8 * i)));
        };
        put(total);
        put(part0);
        put(part1);
        // Part 0: four literals and the end marker; part 1 likewise.
        for (int p = 0; p < 2; ++p)
            append(c, {21, 'a', 'b', 'c', 'd', 0x11, 0x00, 0x00});
        return c;
    };
    for (auto* decode : {&kelsDecodeLZOSafe_8u, &kelsDecodeLZO_8u}) {
        for (auto bad : {container(0x7FFFFFF0u, 8, 8), container(8, 8, 0x40000000u),
                         container(8, 0xFFFFFFF0u, 8)}) {
            kel::test::GuardedBuffer dst{64};
            uint32_t cap = 64;
            KelResult r = decode(bad.data(), uint32_t(bad.size()), dst.data(), &cap);
            EXPECT_EQ(r, kelErrBrokenStream);
            EXPECT_EQ(cap, 64u); // unchanged on an error
            EXPECT_TRUE(dst.intact());
        }
    }
}

TEST(Historic, GzipHeaderFieldsSplitAcrossManyCalls)
{
    // FEXTRA, FNAME, FCOMMENT and FHCRC fields, fed one byte per call; then a stored block.
    Bytes gz = {0x1F, 0x8B, 8, 0x1E, 0, 0, 0, 0, 0, 3};
    Bytes extra(300, 0xAB);
    gz.push_back(uint8_t(extra.size()));
    gz.push_back(uint8_t(extra.size() >> 8));
    for (uint8_t b : extra)
        gz.push_back(b);
    for (const std::string text : {"a-file-name-of-some-length.txt", "a comment\nwith two lines"}) {
        for (char ch : text)
            gz.push_back(uint8_t(ch));
        gz.push_back(0);
    }
    // FHCRC: the low 16 bits of the CRC-32 of the header so far.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : gz) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    gz.push_back(uint8_t(crc));
    gz.push_back(uint8_t(crc >> 8));
    // A final stored block holding "hello", then CRC-32 and length of "hello".
    append(gz, {0x01, 5, 0, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'});
    append(gz, {0x86, 0xA6, 0x10, 0x36, 5, 0, 0, 0});
    kel::formats::deflate::InflateStream dec(kel::formats::deflate::InflateWrapper::kGzip);
    Bytes out(64);
    uint8_t* op = out.data();
    size_t ol = out.size();
    kel::formats::deflate::InflateStatus st = kel::formats::deflate::InflateStatus::kOk;
    for (size_t i = 0; i < gz.size(); ++i) {
        const uint8_t* ip = gz.data() + i;
        size_t il = 1;
        st = dec.decode(ip, il, op, ol);
        ASSERT_NE(st, kel::formats::deflate::InflateStatus::kError)
            << dec.message() << " at byte " << i;
    }
    EXPECT_EQ(st, kel::formats::deflate::InflateStatus::kEnd);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), size_t(op - out.data())), "hello");
}
