#include "keldc.h"
#include "lzo_test_util.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using lzo_test::Bytes;
using lzo_test::kDecoders;

namespace {

struct Decoded {
    KelResult result;
    uint32_t len;
    Bytes out;
    bool intact;
};

// Decodes from an exact-size copy of the source into a guarded destination of `cap` bytes.
Decoded run(lzo_test::DecodeFn fn, const Bytes& src, size_t cap)
{
    Bytes in(src);
    kel::test::GuardedBuffer dst(cap);
    uint32_t len = uint32_t(cap);
    KelResult r = fn(in.empty() ? dst.data() : in.data(), uint32_t(in.size()), dst.data(), &len);
    Decoded d{r, len, {}, dst.intact()};
    if (r == kelOk && len <= cap) d.out.assign(dst.data(), dst.data() + len);
    return d;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

Bytes str(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

const Bytes kAbc = {0x14, 'a', 'b', 'c', 0x11, 0, 0}; // "abc"
const Bytes kDe = {0x13, 'd', 'e', 0x11, 0, 0};       // "de"
const Bytes kEnd = {0x11, 0, 0};

// 300 equal bytes: literal run of 5, match of 282 at distance 1, literal run of 13, end.
Bytes three_hundred_x()
{
    Bytes v = {0x02, 'x', 'x', 'x', 'x', 'x', 0x20, 249, 0x00, 0x00, 10};
    v.insert(v.end(), 13, 'x');
    v.insert(v.end(), kEnd.begin(), kEnd.end());
    return v;
}

struct StreamCase {
    const char* name;
    Bytes src;
    bool ok;
    Bytes want; // when ok
};

std::vector<StreamCase> stream_cases()
{
    const Bytes abcd = {0x15, 'a', 'b', 'c', 'd'};
    return {
        {"literals only", kAbc, true, str("abc")},
        {"300 equal bytes", three_hundred_x(), true, Bytes(300, 'x')},
        // Two-byte match of 4 at distance 4: reaches exactly the first output byte.
        {"match to first byte", cat({abcd, {0x6C, 0x00}, kEnd}), true, str("abcdabcd")},
        // Distance 5 after 4 bytes: one byte before the start.
        {"match before start", cat({abcd, {0x70, 0x00}, kEnd}), false, {}},
        // Trailing literal bits: a match followed by 2 literals.
        {"match with trailing literals", cat({abcd, {0x6E, 0x00, 'y', 'z'}, kEnd}), true,
         str("abcdabcdyz")},
        // After trailing literals a byte below 16 is a 2-byte match (distance 1 + 0 + 0).
        {"short match after trailing literals", cat({abcd, {0x6D, 0x00, 'q', 0x00, 0x00}, kEnd}),
         true, str("abcdabcdqqq")},
        // After a literal run a byte below 16 is a 3-byte match 2049 or more back.
        {"far short match needs history", cat({abcd, {0x00, 0x00}, kEnd}), false, {}},
        {"long literal run", cat({{0x00, 0x00, 0x01}, Bytes(18 + 255 + 1, 'L'), kEnd}), true,
         Bytes(274, 'L')},
        {"long literal run cut short", cat({{0x00, 0x00, 0x01}, Bytes(100, 'L')}), false, {}},
        {"long length without its last byte", cat({abcd, {0x20, 0x00, 0x00}}), false, {}},
        {"ends inside a match", cat({abcd, {0x22, 0x0C}}), false, {}},
        {"ends after literals", {0x14, 'a', 'b', 'c'}, false, {}},
        {"ends after a match", cat({abcd, {0x6C, 0x00}}), false, {}},
        {"stray last byte", {0x14, 'a', 'b', 'c', 0x99}, true, str("abc")},
        {"stray byte after a match", cat({abcd, {0x6C, 0x00, 0x11}}), true, str("abcdabcd")},
        {"single byte", {0x12}, false, {}},
        {"concatenated", cat({kAbc, kDe}), true, str("abcde")},
        // The second stream's match reaches into the first stream's output.
        {"concatenated match into earlier stream",
         cat({kAbc, {0x02, 'w', 'x', 'y', 'z', 'v', 0x7C, 0x00}, kEnd}), true, str("abcwxyzvabcw")},
        {"empty stream after a stream", cat({kAbc, kEnd}), true, str("abc")},
        {"empty streams between streams", cat({kAbc, kEnd, kEnd, kDe}), true, str("abcde")},
        {"stray byte after end marker", cat({kAbc, {0x20}}), false, {}},
        {"end marker with stray byte", cat({kAbc, {0x11}}), false, {}},
        {"first byte 16 is a far match", {0x10, 0x05, 0x04, 0x00, 0x11, 0x00, 0x00}, false, {}},
        {"first byte 17 is a far match", {0x11, 0x04, 0x00, 0x11, 0x00, 0x00}, false, {}},
        // Not a container (check byte wrong): a literal run of 68 that the source cannot hold.
        {"bad container check byte", cat({{0x55, 0x02, 0x56}, Bytes(20, 0)}), false, {}},
    };
}

} // namespace

TEST(LzoDecode, ChecksArguments)
{
    for (const auto& d : kDecoders) {
        uint8_t src[3] = {0x11, 0, 0}, dst[4] = {7, 7, 7, 7};
        uint32_t len = 4;
        EXPECT_EQ(d.fn(nullptr, 3, dst, &len), kelErrNullPointer) << d.name;
        EXPECT_EQ(d.fn(src, 0, nullptr, &len), kelErrNullPointer) << d.name;
        EXPECT_EQ(d.fn(src, 3, dst, nullptr), kelErrNullPointer) << d.name;
        EXPECT_EQ(len, 4u);
        len = 0;
        EXPECT_EQ(d.fn(src, 0, dst, &len), kelOk) << d.name;
        EXPECT_EQ(len, 0u);
        Bytes marker_and_junk = {0x11, 0, 0, 0xFF, 0x00, 0x13};
        len = 4;
        EXPECT_EQ(d.fn(marker_and_junk.data(), 6, dst, &len), kelOk) << d.name;
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(dst[0], 7);
    }
}

TEST(LzoDecode, HandWrittenStreams)
{
    for (const auto& d : kDecoders)
        for (const auto& c : stream_cases()) {
            Decoded r = run(d.fn, c.src, 400);
            EXPECT_TRUE(r.intact) << d.name << ": " << c.name;
            if (c.ok) {
                EXPECT_EQ(r.result, kelOk) << d.name << ": " << c.name;
                EXPECT_EQ(r.out, c.want) << d.name << ": " << c.name;
            } else {
                EXPECT_EQ(r.result, kelErrBrokenStream) << d.name << ": " << c.name;
                EXPECT_EQ(r.len, 400u) << d.name << ": " << c.name;
            }
        }
}

TEST(LzoDecode, RejectsOutputBeyondCapacity)
{
    const auto text = kel::test::text_like(5000, 3);
    for (int method : {0, 2}) {
        Bytes stream = lzo_test::encode(text, method);
        for (const auto& d : kDecoders) {
            Decoded exact = run(d.fn, stream, text.size());
            EXPECT_EQ(exact.result, kelOk) << d.name;
            EXPECT_EQ(exact.out, text) << d.name;
            for (size_t cap : {size_t(0), size_t(1), size_t(100), text.size() - 1}) {
                Decoded small = run(d.fn, stream, cap);
                EXPECT_EQ(small.result, kelErrBrokenStream) << d.name << " cap " << cap;
                EXPECT_EQ(small.len, cap) << d.name;
                EXPECT_TRUE(small.intact) << d.name << " cap " << cap;
            }
        }
    }
}

TEST(LzoDecode, EveryTruncationFailsOrStopsCleanly)
{
    // Cutting a valid stream anywhere must never read or write outside the buffers; a cut that
    // leaves one byte at an instruction boundary is a valid stop with a prefix of the output.
    const auto data = kel::test::text_like(3000, 11);
    Bytes stream = lzo_test::encode(data, 0);
    for (const auto& d : kDecoders)
        for (size_t cut = 1; cut < stream.size(); ++cut) {
            Bytes part(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
            Decoded r = run(d.fn, part, data.size());
            EXPECT_TRUE(r.intact) << d.name << " cut " << cut;
            if (r.result == kelOk) {
                ASSERT_LE(r.out.size(), data.size());
                EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << cut;
            } else {
                EXPECT_EQ(r.result, kelErrBrokenStream) << d.name << " cut " << cut;
            }
        }
}

namespace {

void put32(Bytes& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// A container header for parts of the given compressed sizes (the last size is not stored).
Bytes container(uint32_t total, const std::vector<Bytes>& parts)
{
    uint8_t n = uint8_t(parts.size());
    Bytes v = {0x55, n, uint8_t(n ^ 0x55)};
    put32(v, total);
    for (size_t k = 0; k + 1 < parts.size(); ++k)
        put32(v, uint32_t(parts[k].size()));
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

const Bytes kDef = {0x14, 'd', 'e', 'f', 0x11, 0, 0};
const Bytes kGhij = {0x15, 'g', 'h', 'i', 'j', 0x11, 0, 0};

} // namespace

TEST(LzoDecode, ContainerSlicesTheDestination)
{
    // n = 3, totalSize 10: slices of 3, 3 and 4 bytes at 0, 3 and 6; the header is 15 bytes.
    Bytes c = container(10, {kAbc, kDef, kGhij});
    ASSERT_EQ(c.size(), 15 + kAbc.size() + kDef.size() + kGhij.size());
    for (const auto& d : kDecoders) {
        Decoded r = run(d.fn, c, 10);
        EXPECT_EQ(r.result, kelOk) << d.name;
        EXPECT_EQ(r.out, str("abcdefghij")) << d.name;
        EXPECT_TRUE(r.intact);
        // One part: its size is the rest of the source.
        Decoded one = run(d.fn, container(3, {kAbc}), 3);
        EXPECT_EQ(one.result, kelOk) << d.name;
        EXPECT_EQ(one.out, str("abc")) << d.name;
        // A part whose output does not fit its slice.
        EXPECT_EQ(run(d.fn, container(9, {kAbc, kDef, kGhij}), 10).result, kelErrBrokenStream);
    }
}

TEST(LzoDecode, ContainerWithCorruptMiddlePartDecodesTheOthers)
{
    // The middle part copies 4 bytes from 4 back after producing only 3.
    const Bytes bad = {0x14, 'd', 'e', 'f', 0x6C, 0x00, 0x00};
    Bytes c = container(10, {kAbc, bad, kGhij});
    for (const auto& d : kDecoders) {
        Bytes in(c);
        Bytes dst(10, '.');
        uint32_t len = 10;
        EXPECT_EQ(d.fn(in.data(), uint32_t(in.size()), dst.data(), &len), kelErrBrokenStream);
        EXPECT_EQ(len, 10u);
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 3), str("abc")) << d.name;
        EXPECT_EQ(Bytes(dst.begin() + 6, dst.end()), str("ghij")) << d.name;
    }
}

TEST(LzoDecode, ContainerHeaderIsNotTrusted)
{
    Bytes c = container(10, {kAbc, kDef, kGhij});
    Bytes oversized = c;
    oversized[3 + 4 + 4] = 0xFF; // second part size 0x...FF: parts run past the source
    Bytes huge_total = c;
    huge_total[6] = 0x10; // totalSize far beyond the capacity
    for (const auto& d : kDecoders)
        for (const Bytes* src : {&oversized, &huge_total}) {
            Bytes in(*src);
            kel::test::GuardedBuffer dst(10, 0x5A);
            uint32_t len = 10;
            EXPECT_EQ(d.fn(in.data(), uint32_t(in.size()), dst.data(), &len), kelErrBrokenStream);
            EXPECT_EQ(len, 10u);
            EXPECT_TRUE(dst.intact());
            for (size_t i = 0; i < 10; ++i)
                EXPECT_EQ(dst.data()[i], 0x5A) << d.name;
        }
    // Capacity one short of totalSize.
    EXPECT_EQ(run(kelsDecodeLZOSafe_8u, c, 9).result, kelErrBrokenStream);
}
